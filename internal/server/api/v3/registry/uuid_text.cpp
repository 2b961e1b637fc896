/*
 * Turns the accepted spellings of a UUID into one canonical text. The length picks the form and
 * the wrapping to strip, then a single loop checks the characters and gathers 32 lower-case hex
 * digits, which are regrouped with dashes. Version and variant digits are not checked.
 */
#include "internal/server/api/v3/registry/registry.h"

#include <cctype>

namespace tarvik::api::v3::registry {

global::Expected<std::string> ParseUuid(std::string_view s) {
  std::string_view body = s;
  switch (s.size()) {
    case 36:
      break;
    case 38:
      if (s.front() != '{' || s.back() != '}') return global::Error("invalid UUID format");
      body = s.substr(1, 36);
      break;
    // 45 is the 9 characters of "urn:uuid:" plus the 36 of the dashed form; the prefix matches in
    // either letter case.
    case 45: {
      std::string prefix(s.substr(0, 9));
      for (auto& ch : prefix) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (prefix != "urn:uuid:") return global::Error("invalid urn prefix: \"" + std::string(s.substr(0, 9)) + "\"");
      body = s.substr(9);
      break;
    }
    case 32:
      break;
    default:
      return global::Error("invalid UUID length: " + std::to_string(s.size()));
  }
  std::string hex;
  for (size_t i = 0; i < body.size(); ++i) {
    // Dashes are expected only in the 36-character form. In the 32-digit form this stays false, so
    // a dash there fails the hex test.
    const bool dash = body.size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23);
    const char ch = body[i];
    if (dash) {
      if (ch != '-') return global::Error("invalid UUID format");
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return global::Error("invalid UUID format");
    hex.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace tarvik::api::v3::registry
