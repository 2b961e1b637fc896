/*
 * Builds the pattern in a single pass: "ab*c" gives "%ab%c%", an empty filter gives "%%".
 */
#include "internal/server/common/search_pattern.h"

namespace tarvik::common {

std::string SearchPattern(std::string_view filter) {
  std::string p;
  p.reserve(filter.size() + 2);
  p.push_back('%');
  for (char ch : filter) p.push_back(ch == '*' ? '%' : ch);
  p.push_back('%');
  return p;
}

}  // namespace tarvik::common
