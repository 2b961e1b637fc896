#pragma once
// Value-to-text and text-to-value conversions shared by every package.

#include <cstdint>
#include <string>
#include <system_error>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvik::global {

std::string FloatToString(float v);    // fixed-point, exactly 8 decimals
std::string DoubleToString(double v);  // fixed-point, exactly 16 decimals

// Integers of 64 bits in decimal, floats in fixed notation (8 decimals for 32-bit, 16 for 64-bit),
// texts unchanged, byte lists as their bytes; every other type (booleans, 32-bit integers, time
// points, no value) the empty text.
template <class T>
std::string ToString(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return {};
  } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<U, float>) {
    return FloatToString(v);
  } else if constexpr (std::is_same_v<U, double>) {
    return DoubleToString(v);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<U, std::vector<unsigned char>> || std::is_same_v<U, std::vector<char>>) {
    return std::string(v.begin(), v.end());
  } else {
    return {};
  }
}

// The decimal 64-bit integer the text spells (optional sign); 0 for no number; the nearest limit
// for a number out of range.
int64_t ToInt64(std::string_view s);
inline int64_t ToInt(std::string_view s) { return ToInt64(s); }
// Strictly parses a signed decimal: an optional "+" or "-", then digits only, within 64 bits.
// std::errc::invalid_argument for any other text, std::errc::result_out_of_range beyond the range.
std::errc ParseInt64(std::string_view s, int64_t& out);
// Strictly parses an unsigned decimal: the whole text digits only (no sign, no blanks).
// std::errc::invalid_argument for any other text, std::errc::result_out_of_range above 2^64-1.
std::errc ParseUint64(std::string_view s, uint64_t& out);
// The float the text spells (decimal or exponent notation, "inf", "nan"); 0 for no number;
// infinity of the right sign when out of range.
double ToFloat64(std::string_view s);
// Strictly parses a float as ToFloat64 does; false when the text is no number.
bool ParseFloat64(std::string_view s, double& out);
// True for "1", "t", "T", "TRUE", "true", "True".
bool ToBool(std::string_view s);

}  // namespace tarvik::global
