/*
 * Formats floats as fixed-point text and parses decimal text into numbers. The Parse functions
 * report failure and write out only on success; ToInt64 and ToFloat64 wrap them and turn failure
 * into a default value. Signed parsing strips the sign and leaves the digits to ParseUint64.
 */
#include "pkg/global/convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarvik::global {
namespace {

// Folds only a to lower case, so b must already be lower case, as the literals passed by
// ParseFloat64 are.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string FloatToString(float v) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%.8f", static_cast<double>(v));
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return std::string(buf, sizeof buf - 1);
  return std::string(buf, static_cast<size_t>(n));
}

std::string DoubleToString(double v) {
  // Large magnitudes need up to ~330 digits in fixed notation.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.16f", v);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

int64_t ToInt64(std::string_view s) {
  int64_t v = 0;
  const std::errc ec = ParseInt64(s, v);
  if (ec == std::errc()) return v;
  if (ec != std::errc::result_out_of_range) return 0;
  // Out of range is reported only for a text with digits, so s[0] exists.
  return s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

std::errc ParseInt64(std::string_view s, int64_t& out) {
  const bool negative = !s.empty() && s[0] == '-';
  const std::string_view digits = !s.empty() && (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
  uint64_t magnitude = 0;
  if (const std::errc ec = ParseUint64(digits, magnitude); ec != std::errc()) return ec;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::errc::result_out_of_range;
  // Negates in unsigned arithmetic, so the lowest value, whose magnitude does not fit int64_t,
  // needs no signed overflow.
  out = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return {};
}

std::errc ParseUint64(std::string_view s, uint64_t& out) {
  if (s.empty()) return std::errc::invalid_argument;
  // Checking every character first means from_chars cannot stop early on a text such as "12a", and
  // ptr needs no test.
  for (char c : s) {
    if (c < '0' || c > '9') return std::errc::invalid_argument;
  }
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  (void)ptr;
  if (ec != std::errc()) return ec;
  out = value;
  return {};
}

bool ParseFloat64(std::string_view s, double& out) {
  if (s.empty()) return false;
  bool negative = s[0] == '-';
  std::string_view body = (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsNoCase(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // The sign is already removed, but from_chars accepts a minus itself, so "--1" would pass
  // without this check.
  if (body.empty() || body[0] == '-' || body[0] == '+') return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The whole text must be used up. This also holds for an out-of-range number, where from_chars
  // still moves ptr past the number but leaves v unchanged.
  if (ptr != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero; strtod tells which.
    std::string copy(body);
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

double ToFloat64(std::string_view s) {
  double v = 0;
  return ParseFloat64(s, v) ? v : 0;
}

bool ToBool(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

}  // namespace tarvik::global
