/*
 * Builds short texts for log output. Duration picks a unit by size and leaves the decimal digits
 * to Fraction, which uses integers alone and so has no rounding. Quote and the padding functions
 * walk the text with the UTF-8 decoder, so a multi-byte character is treated as one unit.
 */
#include "pkg/gofmt/gofmt.h"

#include <cstdint>
#include <cstdio>

#include "pkg/global/utf8.h"

namespace tarvik::gofmt {
namespace {

// Writes v / 10^prec with prec fraction digits, trailing zeros (and a bare point) dropped.
std::string Fraction(uint64_t v, int prec) {
  std::string frac;
  bool significant = false;
  // Takes digits from the right and skips zeros until one is not zero; later zeros count. With
  // prec 3, 1050 gives "1.05" and 2000 gives "2".
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    significant = significant || digit != 0;
    if (significant) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!frac.empty()) out += "." + frac;
  return out;
}

// An invalid byte counts as one. The count is of code points, not of display columns.
size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    global::DecodeUtf8(s, i);
    ++n;
  }
  return n;
}

}  // namespace

std::string Duration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  // Negating the smallest int64_t would overflow, so one is added before the negation and again
  // after it, in unsigned arithmetic.
  uint64_t u = negative ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = Fraction(u, 3) + "µs";
  } else if (u < 1000000000) {
    out = Fraction(u, 6) + "ms";
  } else {
    uint64_t secs = u / 1000000000;
    uint64_t frac = u % 1000000000;
    // Seconds and fraction are joined as nanoseconds: for 123.25 s this is 3250000000, giving
    // "3.25s", and the 2 minutes go in front as "2m3.25s".
    out = Fraction((secs % 60) * 1000000000 + frac, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      // Hours are not split into days. Once there are hours, the minutes are written even when
      // zero, as in "1h0m0s".
      if (mins / 60 > 0) out = std::to_string(mins / 60) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t r = global::DecodeUtf8(s, i);
    // A U+FFFD that was really in the text takes three bytes and is kept; a length of one marks an
    // invalid byte, which is written as its hexadecimal value.
    if (r == 0xFFFD && i - start == 1) {
      auto b = static_cast<unsigned char>(s[start]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      continue;
    }
    switch (r) {
      // Inside the switch, continue goes on with the next character of the loop, so the code below
      // sees just the characters with no short escape.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      out.push_back(kHex[r >> 4]);
      out.push_back(kHex[r & 0xF]);
    } else if (r >= 0x80 && r < 0xA0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      out.append(s.data() + start, i - start);
    }
  }
  out.push_back('"');
  return out;
}

std::string PadLeft(std::string_view s, size_t width) {
  size_t n = CodePoints(s);
  // Text that is already wide enough is returned whole, not cut.
  return n >= width ? std::string(s) : std::string(width - n, ' ') + std::string(s);
}

std::string PadRight(std::string_view s, size_t width) {
  size_t n = CodePoints(s);
  return n >= width ? std::string(s) : std::string(s) + std::string(width - n, ' ');
}

}  // namespace tarvik::gofmt
