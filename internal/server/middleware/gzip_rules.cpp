/*
 * Decides from the request's headers and path whether its answer is to be compressed, and
 * compresses a whole buffer in one deflate call. The zlib streams are borrowed from one pool
 * shared by the process and go back to it reset, so the cost of setting one up is paid only when
 * the pool is empty.
 */
#include "internal/server/middleware/gzip_rules.h"

#include <zlib.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tarvik::middleware {
namespace {

bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// "/api/.*/files/download" and "/api/.*/report/download", matched anywhere in the path.
bool IsDownload(std::string_view path) {
  for (std::string_view tail : {"/files/download", "/report/download"}) {
    size_t api = path.find("/api/");
    while (api != std::string_view::npos) {
      // The search for the tail starts after the five characters of "/api/", so the tail needs a
      // slash of its own: "/api/v1/files/download" matches at index 7, while "/api/files/download"
      // does not match.
      if (path.find(tail, api + 5) != std::string_view::npos) return true;
      api = path.find("/api/", api + 1);
    }
  }
  return false;
}

// A deflate stream set up for gzip, reset between uses.
struct Deflater {
  z_stream z{};
  Deflater() {
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // the zlib ones.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("gzip: cannot initialise");
  }
  ~Deflater() { deflateEnd(&z); }
};

class DeflaterPool {
public:
  std::unique_ptr<Deflater> Take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return std::make_unique<Deflater>();
    auto d = std::move(free_.back());
    free_.pop_back();
    return d;
  }
  void Give(std::unique_ptr<Deflater> d) {
    // The reset drops the last use's state but keeps the allocated memory, and it runs before the
    // lock because this thread still owns the stream.
    deflateReset(&d->z);
    std::lock_guard lock(mu_);
    // At most 64 idle streams are kept; a surplus one is freed together with d.
    if (free_.size() < 64) free_.push_back(std::move(d));
  }

private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Deflater>> free_;
};

DeflaterPool& Pool() {
  static DeflaterPool pool;
  return pool;
}

}  // namespace

bool ShouldGzip(std::string_view acceptEncoding, std::string_view connection, std::string_view accept,
                std::string_view path) {
  if (acceptEncoding.find("gzip") == std::string_view::npos) return false;
  if (connection.find("Upgrade") != std::string_view::npos) return false;
  if (accept.find("text/event-stream") != std::string_view::npos) return false;
  for (std::string_view ext : {".png", ".gif", ".jpeg", ".jpg"}) {
    if (EndsWith(path, ext)) return false;
  }
  return !IsDownload(path);
}

std::string Gzip(std::string_view data) {
  auto d = Pool().Take();
  std::string out;
  // deflateBound gives the largest possible output, so a single Z_FINISH call can complete without
  // growing the buffer.
  out.resize(deflateBound(&d->z, static_cast<uLong>(data.size())) + 32);
  d->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  d->z.avail_in = static_cast<uInt>(data.size());
  d->z.next_out = reinterpret_cast<Bytef*>(out.data());
  d->z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&d->z, Z_FINISH);
  // Must be read before the stream is given back, since d is empty afterwards.
  size_t written = out.size() - d->z.avail_out;
  Pool().Give(std::move(d));
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression failed");
  out.resize(written);
  return out;
}

}  // namespace tarvik::middleware
