#pragma once
// When an answer is compressed, and the compression itself (gzip, default level, with the
// compressors kept for reuse across requests).

#include <string>
#include <string_view>

namespace tarvik::middleware {

// The client accepts gzip, the request is no upgrade or event stream, the path is no image and
// no file or report download.
bool ShouldGzip(std::string_view acceptEncoding, std::string_view connection, std::string_view accept,
                std::string_view path);

// The gzip form of data.
std::string Gzip(std::string_view data);

}  // namespace tarvik::middleware
