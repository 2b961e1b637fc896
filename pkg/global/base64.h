#pragma once
// Standard base64 (RFC 4648 section 4) with padding.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

std::string Base64Encode(std::string_view bytes);
// Strict: padded to a multiple of four, no stray characters.
Expected<std::string> Base64Decode(std::string_view text);

}  // namespace tarvik::global
