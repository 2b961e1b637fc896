/*
 * Opens a zip archive read-only and unpacks single entries from it to a file descriptor. CopyEntry
 * reads decompressed chunks and passes them to WriteAll; a failure midway leaves the bytes already
 * written in the file.
 */
#include "internal/updater/archive.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvik::updater {
namespace {

using global::Error;

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// write may take fewer bytes than asked, so the loop moves on by what was written; a call
// interrupted by a signal is repeated.
global::Status WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("write: ") + std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// zip_discard frees the handle without writing anything back to the archive.
void ZipArchive::Closer::operator()(zip* z) const { zip_discard(z); }

global::Expected<ZipArchive> ZipArchive::Open(const std::string& path) {
  int code = 0;
  zip* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error("ошибка открытия архива: " + text);
  }
  return ZipArchive(z);
}

global::Status ZipArchive::CopyEntry(std::string_view name, int fd) const {
  const std::string entryName(name);
  const zip_int64_t index = zip_name_locate(zip_.get(), entryName.c_str(), 0);
  // An entry that is not found counts as success, so the caller cannot tell it from an empty one.
  if (index < 0) return {};
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
  if (!entry) return Error(std::string("ошибка открытия файла в архиве: ") + zip_strerror(zip_.get()));
  std::vector<char> buf(1 << 20);
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
    if (n < 0) return Error(std::string("ошибка распаковки файла: ") + zip_file_strerror(entry.get()));
    if (n == 0) return {};
    if (auto st = WriteAll(fd, buf.data(), static_cast<size_t>(n)); !st) {
      return Error("ошибка распаковки файла: " + st.error().Message());
    }
  }
}

}  // namespace tarvik::updater
