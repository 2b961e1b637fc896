#pragma once
// Stored files for HTTP serving, independent of the HTTP engine: open by stored name from the
// local store or, when one is set, from object storage, with size, time, type and range reads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gopkg/filestore/local_storage.h"
#include "gopkg/filestore/remote/remote.h"

namespace tarvik::filestore {

// One stored file ready to be answered: what the engine's file answer needs.
struct ServedFile {
  std::unique_ptr<remote::File> file;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modTime;  // for Last-Modified and conditional requests
  std::string contentType;                        // sniffed: stored names have no extension

  // Bytes [offset, offset + length) clipped to the file; for Range answers.
  Expected<std::string> ReadRange(std::int64_t offset, std::int64_t length);
};

class HttpFS;
using HttpFSOption = std::function<void(HttpFS&)>;
HttpFSOption WithRemoteStorage(std::shared_ptr<remote::Storage> storage);

class HttpFS {
public:
  explicit HttpFS(std::unique_ptr<filestore::LocalStorage> local) : local_(std::move(local)) {}

  // One leading "/" of the name is dropped.
  Expected<std::unique_ptr<remote::File>> Open(std::string_view name);
  Status Remove(std::string_view name);
  // Open plus what an answer needs; the file stays positioned at its start.
  Expected<ServedFile> OpenForServing(std::string_view name);

  filestore::LocalStorage& LocalStorage() { return *local_; }
  const std::shared_ptr<remote::Storage>& RemoteStorage() const { return remote_; }
  void SetRemoteStorage(std::shared_ptr<remote::Storage> storage) { remote_ = std::move(storage); }

private:
  std::unique_ptr<filestore::LocalStorage> local_;
  std::shared_ptr<remote::Storage> remote_;
};

Expected<std::unique_ptr<HttpFS>> NewHttpFS(std::string_view rootDir, const std::vector<HttpFSOption>& options = {});

}  // namespace tarvik::filestore
