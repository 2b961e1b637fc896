/*
 * Converts between UTF-8 bytes and code points and maps letter case by fixed ranges, without
 * regard to the locale. The text-level functions decode one code point at a time, map it and
 * encode it again. Decoding moves forward on bad input too, so a loop over any text ends.
 */
#include "pkg/global/utf8.h"

namespace tarvik::global {

// Requires i < s.size(). The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t n;
  char32_t cp;
  // The smallest code point that needs this length; anything below it is an overlong form, such as
  // C0 80 for zero.
  char32_t min;
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
  else { ++i; return 0xFFFD; }
  // On a bad or cut sequence i moves by one byte, not n, so a valid character right behind it is
  // still found.
  if (i + n > s.size()) { ++i; return 0xFFFD; }
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += n;
  return cp;
}

// cp is not checked, so the caller must pass a valid code point, at most 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// 0xD7 is the multiplication sign and 0x3A2 is unassigned, so both are left out of their ranges.
bool IsUpperRune(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
         (c >= 0x400 && c <= 0x42F);
}

char32_t ToLowerRune(char32_t c) {
  if (!IsUpperRune(c)) return c;
  // Ё (0x401) and its neighbours lie 0x50 below their small letters.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c + 0x20;  // Latin, Latin-1, Greek and Cyrillic А-Я are 0x20 apart
}

char32_t ToUpperRune(char32_t c) {
  // 0xF7 is the division sign; the final sigma 0x3C2 has no capital 0x20 below it and stays as it
  // is.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

namespace {
template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  // Invalid bytes come out as an encoded U+FFFD, three bytes for one, so the result can be longer
  // than the input.
  for (size_t i = 0; i < s.size();) AppendUtf8(out, f(DecodeUtf8(s, i)));
  return out;
}
}  // namespace

std::string ToUpperUtf8(std::string_view s) { return MapRunes(s, ToUpperRune); }
std::string ToLowerUtf8(std::string_view s) { return MapRunes(s, ToLowerRune); }

}  // namespace tarvik::global
