/*
 * Creates a uniquely named file and ties its descriptor and path to one owner. Create hands out
 * the object, a move passes the ownership on, and the destructor of the last owner closes and
 * unlinks.
 */
#include "internal/updater/temp_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "pkg/global/tempdir.h"

namespace tarvik::updater {

global::Expected<TempFile> TempFile::Create(std::string_view prefix) {
  const std::string dir = global::TempDirectory();
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) return global::Error("random source failed");
    const std::string path = dir + "/" + std::string(prefix) + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, path);
    // A name already in use leads to another draw, up to 100 in all; other errors, such as a
    // missing directory, would repeat and are returned at once.
    if (errno != EEXIST) return global::Error("open " + path + ": " + std::strerror(errno));
  }
  return global::Error("open " + dir + "/" + std::string(prefix) + "*: file exists");
}

// The source is left with -1, which its destructor takes as nothing to do. Otherwise both objects
// would close the descriptor and remove the file.
TempFile::TempFile(TempFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

TempFile::~TempFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

}  // namespace tarvik::updater
