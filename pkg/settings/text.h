#pragma once
// Small text helpers of the configuration: case folding, paths, quoting and the strict number
// and boolean parsers of option values.

#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace tarvik::settings {

std::string Lower(std::string_view s);
// dir and name joined by one "/".
std::string JoinPath(const std::string& dir, std::string_view name);
bool EqualFold(std::string_view a, std::string_view b);

// "1", "t", "T", "TRUE", "true", "True" and the false forms; anything else is an error.
bool ParseBool(std::string_view text, bool& out, std::string& error);

// A decimal integer with optional sign that fits Int; the error says why not.
template <class Int>
bool ParseInt(std::string_view text, Int& out, std::string& error) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    error = "parsing \"" + std::string(text) + "\": invalid integer";
    return false;
  }
  if (ec == std::errc::result_out_of_range || !std::in_range<Int>(n)) {
    error = "value \"" + std::string(text) + "\" out of range " + std::to_string(std::numeric_limits<Int>::min()) +
            ".." + std::to_string(std::numeric_limits<Int>::max());
    return false;
  }
  out = Int(n);
  return true;
}

}  // namespace tarvik::settings
