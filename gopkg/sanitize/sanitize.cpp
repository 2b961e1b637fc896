#include "gopkg/sanitize/sanitize.h"

namespace tarvik::sanitize {

std::string Float(std::string_view text) {
  std::string out;
  bool digit = false;
  bool separator = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      out.push_back(c);
      digit = true;
    } else if (c == '-') {
      if (!digit) out.push_back(c);
    } else if (c == ',' || c == '.') {
      if (separator || i + 1 == text.size()) continue;
      if (!digit) out.push_back('0');
      out.push_back(c);
      separator = true;
    }
    // Every other byte (letters, blanks, the bytes of non-ASCII characters) is dropped.
  }
  return digit ? out : std::string();
}

}  // namespace tarvik::sanitize
