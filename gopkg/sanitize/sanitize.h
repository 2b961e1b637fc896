#pragma once
// Cleans a number typed by a user ("1 234,50 руб." -> "1234,50"); callers replace "," by ".".

#include <string>
#include <string_view>

namespace tarvik::sanitize {

// Digits kept; leading minus signs kept; the first decimal separator kept (with a "0" before it
// when no digit came first) unless it ends the input; everything else dropped. Empty when the
// text holds no digit.
std::string Float(std::string_view text);

}  // namespace tarvik::sanitize
