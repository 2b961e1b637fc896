#pragma once
// The console's search text as an ILIKE pattern, bound as a parameter.

#include <string>
#include <string_view>

namespace tarvik::api::adm {

// Matches the text anywhere; "*" stands for any run of characters, and "%" and "_" keep their
// LIKE meaning.
inline std::string SearchPattern(std::string_view filter) {
  std::string p = "%";
  for (char ch : filter) p.push_back(ch == '*' ? '%' : ch);
  p.push_back('%');
  return p;
}

}  // namespace tarvik::api::adm
