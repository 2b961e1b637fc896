#pragma once
// Standard Base64 (RFC 4648, "+" and "/", "=" fill), as the stored-password cipher and MIME mail
// write it.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

std::string Base64Encode(std::string_view in);
// Strict: padded to a multiple of four, no stray characters; the error names the first bad byte.
Expected<std::string> Base64Decode(std::string_view in);

}  // namespace tarvik::global
