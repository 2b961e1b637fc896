#pragma once
// Answering a file as a static file server does: type, length and modification time, one byte
// range (206 / 416), conditional requests (304 / 412), HEAD without body, and the body read and
// written in chunks, so a large file never sits in memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"

namespace tarvik::httpserver {

struct FileContent {
  int64_t size = 0;
  std::chrono::system_clock::time_point modTime;  // the epoch: no Last-Modified, no date conditions
  std::string contentType;
  // Reads up to n bytes at offset into data: the count (0 at the end) or an error. Called from the
  // answer's writer after the handler has returned: it owns what it reads from.
  std::function<global::Expected<size_t>(int64_t offset, char* data, size_t n)> readAt;
};

// The bytes of the file an answer sends, once conditions and the range have been applied.
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

// A Range header ("bytes=0-3", "bytes=-5", "bytes=9-") against a size. nullopt: no header;
// an empty list: unsatisfiable; an error: not readable.
global::Expected<std::optional<std::vector<ByteRange>>> ParseByteRanges(std::string_view header, int64_t size);

// HTTP dates (IMF-fixdate; RFC 850 and asctime forms read too).
std::string FormatHttpDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

// Answers the file for the request of c: 200, 206 for one satisfiable range, 416, 304 or 412.
// Several ranges are answered with the whole file.
void ServeContent(Context& c, FileContent file);

}  // namespace tarvik::httpserver
