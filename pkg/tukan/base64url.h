#pragma once
// Unpadded base64url, the alphabet of compact JSON web tokens.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::tukan {

std::string Base64UrlEncode(std::string_view bytes);
// Refuses padding, characters outside the URL alphabet and non-zero trailing bits, so that
// every token has exactly one text.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace tarvik::tukan
