#pragma once
// UTF-8 decoding and encoding, and the letter case of the alphabets the system's texts use
// (Latin, Latin-1, Greek, Cyrillic).

#include <string>
#include <string_view>

namespace tarvik::global {

// Decodes the code point at s[i] and advances i; an invalid byte decodes as U+FFFD (one byte).
char32_t DecodeUtf8(std::string_view s, size_t& i);
void AppendUtf8(std::string& out, char32_t cp);

char32_t ToLowerRune(char32_t c);
char32_t ToUpperRune(char32_t c);
bool IsUpperRune(char32_t c);

std::string ToUpperUtf8(std::string_view s);
std::string ToLowerUtf8(std::string_view s);

}  // namespace tarvik::global
