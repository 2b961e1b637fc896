/*
 * Opens, removes and describes stored files for HTTP answers. A remote storage, once set, takes
 * over Open and Remove completely, with no fallback to the local store. OpenForServing builds on
 * Open and hands out a ServedFile that owns the open file, and ReadRange then moves that file's
 * position on each non-empty read.
 */
#include "gopkg/filestore/http_fs.h"

#include <cstdio>

#include "gopkg/filestore/sniff.h"

namespace tarvik::filestore {
namespace {

std::string_view DropSlash(std::string_view name) {
  // Only one slash goes: "//a" becomes "/a".
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// Reads until size bytes or the end.
Expected<std::string> ReadUpTo(remote::File& file, std::int64_t size) {
  // size must not be negative, or the cast would ask for a huge buffer; both callers ensure this.
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  // One Read may return fewer bytes than asked for, so the loop goes on until the buffer is full
  // or a read gives 0.
  while (got < out.size()) {
    auto n = file.Read(out.data() + got, out.size() - got);
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  // Cuts off the unread tail when the file ended sooner than its stated size.
  out.resize(got);
  return out;
}

}  // namespace

HttpFSOption WithRemoteStorage(std::shared_ptr<remote::Storage> storage) {
  return [storage = std::move(storage)](HttpFS& fs) { fs.SetRemoteStorage(storage); };
}

Expected<std::unique_ptr<HttpFS>> NewHttpFS(std::string_view rootDir, const std::vector<HttpFSOption>& options) {
  auto local = NewLocalStorage(rootDir);
  if (!local) return local.error();
  auto fs = std::make_unique<HttpFS>(std::move(*local));
  for (const auto& option : options) {
    // An empty std::function would throw when called, so it is skipped.
    if (option) option(*fs);
  }
  return fs;
}

Expected<std::unique_ptr<remote::File>> HttpFS::Open(std::string_view name) {
  name = DropSlash(name);
  if (remote_) return remote_->Open(name);
  auto file = local_->Open(name);
  if (!file) return file.error();
  return std::unique_ptr<remote::File>(std::move(*file));
}

Status HttpFS::Remove(std::string_view name) {
  name = DropSlash(name);
  return remote_ ? remote_->Remove(name) : local_->Remove(name);
}

Expected<ServedFile> HttpFS::OpenForServing(std::string_view name) {
  auto file = Open(name);
  if (!file) return file.error();
  auto info = (*file)->Stat();
  if (!info) return info.error();
  if (info->IsDir) return Error("open " + std::string(DropSlash(name)) + ": is a directory");
  ServedFile served;
  served.file = std::move(*file);
  served.size = info->Size;
  served.modTime = info->ModTime;
  // A file shorter than the sniff length is read only to its own size.
  auto head = ReadUpTo(*served.file, std::min<std::int64_t>(info->Size, kSniffLength));
  if (!head) return head.error();
  served.contentType = DetectContentType(*head);
  // Sniffing moved the position, so it is put back for a reader that starts at the beginning.
  if (auto pos = served.file->Seek(0, SEEK_SET); !pos) return pos.error();
  return served;
}

Expected<std::string> ServedFile::ReadRange(std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length < 0) return Error("invalid range");
  // A start at or past the end gives an empty result, not an error.
  if (offset >= size || length == 0) return std::string();
  // With size 1000, offset 900 and length 500 this leaves 100. Comparing with size - offset also
  // avoids an overflow in offset + length.
  length = std::min(length, size - offset);
  if (auto pos = file->Seek(offset, SEEK_SET); !pos) return pos.error();
  return ReadUpTo(*file, length);
}

}  // namespace tarvik::filestore
