#pragma once
// Content type of a file from its first bytes, by the WHATWG MIME-sniffing rules (the subset
// browsers and HTTP servers commonly apply); at most the first 512 bytes are looked at.

#include <string>
#include <string_view>

namespace tarvik::filestore {

inline constexpr std::size_t kSniffLength = 512;

std::string DetectContentType(std::string_view head);

}  // namespace tarvik::filestore
