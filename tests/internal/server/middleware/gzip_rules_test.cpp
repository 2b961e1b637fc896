/*
 * Checks which requests get a compressed answer and that compressed bodies unpack to the same
 * bytes. The unpacking goes through zlib directly, so the result is judged independently of the
 * code under test.
 */
#include "internal/server/middleware/gzip_rules.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tarvik::middleware {
namespace {

// Unpacks in a single call into a buffer of 1 MiB, so a longer text would not reach Z_STREAM_END
// and would fail the check. Adding 16 to the window bits makes zlib insist on a gzip header and
// trailer.
std::string Gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The download paths are excluded under /api alone: "/files/download/abc" is still compressed, and
// so is an .svg, unlike .png and .jpeg.
TEST(GzipRules, WhenToCompress) {
  struct Case {
    const char *enc, *conn, *accept, *path;
    bool want;
  } cases[] = {
      {"gzip, deflate", "", "", "/api/v2/documents/1", true},
      {"deflate", "", "", "/api/v2/documents/1", false},
      {"gzip", "Upgrade", "", "/ws-users", false},
      {"gzip", "", "text/event-stream", "/events", false},
      {"gzip", "", "", "/logo.png", false},
      {"gzip", "", "", "/photo.jpeg", false},
      {"gzip", "", "", "/api/v2/files/download/abc", false},
      {"gzip", "", "", "/api/v3/documents/1/report/download", false},
      {"gzip", "", "", "/files/download/abc", true},
      {"gzip", "", "", "/logo.svg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShouldGzip(c.enc, c.conn, c.accept, c.path), c.want) << c.path;
}

TEST(GzipRules, CompressesAndReusesStreams) {
  std::string body(100000, 'a');
  // Repeated so that a stream used before must start clean; leftovers of one round would spoil the
  // next.
  for (int i = 0; i < 3; ++i) {
    std::string gz = Gzip(body);
    EXPECT_LT(gz.size(), body.size() / 10);
    EXPECT_EQ(Gunzip(gz), body);
  }
  // An empty body still gives a complete gzip stream.
  EXPECT_EQ(Gunzip(Gzip("")), "");
}

}  // namespace
}  // namespace tarvik::middleware
