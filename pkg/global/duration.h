#pragma once
// Duration texts of the configuration: decimal numbers, each with a unit "ns", "us" ("µs"), "ms",
// "s", "m" or "h", such as "15m", "1h30m", "1.5s" or "-2h"; "0" alone needs no unit.

#include <chrono>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

// Fails on anything else (a blank, an empty text, a number without unit, an overflow).
Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace tarvik::global
