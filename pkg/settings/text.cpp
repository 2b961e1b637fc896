/*
 * Folds case byte by byte, joins paths and parses booleans for the code that reads, addresses and
 * prints options.
 */
#include "pkg/settings/text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tarvik::settings {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool ParseBool(std::string_view text, bool& out, std::string& error) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma expression stores the value, then returns true for success; the false forms below
    // return true as well.
    if (text == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return out = false, true;
  }
  error = "parsing \"" + std::string(text) + "\": invalid boolean";
  return false;
}

}  // namespace tarvik::settings
