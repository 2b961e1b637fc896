#pragma once
// Text forms that the log formats fix: durations as "1.5ms" / "2m3.25s", double-quoted strings
// with backslash escapes, and padding that counts characters rather than bytes.

#include <chrono>
#include <string>
#include <string_view>

namespace tarvik::gofmt {

// "0s", "750ns", "12.5µs", "1.234567ms", "1.5s", "2m0s", "1h2m3.5s".
std::string Duration(std::chrono::nanoseconds d);
// The text in double quotes; quote, backslash, control characters and invalid bytes escaped.
std::string Quote(std::string_view s);
// Pads to width characters (UTF-8 code points): on the left when right-aligned, else on the right.
std::string PadLeft(std::string_view s, size_t width);
std::string PadRight(std::string_view s, size_t width);

}  // namespace tarvik::gofmt
