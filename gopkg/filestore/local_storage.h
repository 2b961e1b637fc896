#pragma once
// The content-addressed local file store: a content is stored once, under the Base32 name of its
// CRC-32 and MD5, in three directory levels below the root (root/A/BC/D...).

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "gopkg/filestore/remote/remote.h"
#include "pkg/global/error.h"

namespace tarvik::filestore {

using global::Error;
using global::Expected;
using global::Status;

// What Create stored.
struct FileInfo {
  std::string Path;      // relative, "/"-separated
  std::string Name;      // the 32-character stored name
  std::string Mimetype;  // sniffed from the first 512 bytes
  std::int64_t Size = 0;
  std::uint32_t CRC32 = 0;
  std::string MD5;  // lower-case hex
};

class ContentDigest;

// What a content of that digest, size and first bytes is stored as (the digest finished).
FileInfo DescribeContent(const ContentDigest& digest, std::int64_t size, std::string_view head);

// A stored file opened read-only.
class LocalFile : public remote::File {
public:
  LocalFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~LocalFile() override;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  Expected<remote::FileInfo> Stat() override;
  Expected<std::size_t> Read(char* data, std::size_t size) override;
  Expected<std::int64_t> Seek(std::int64_t offset, int whence) override;
  int Fd() const { return fd_; }

private:
  int fd_;
  std::string name_;
};

class LocalStorage {
public:
  // Use NewLocalStorage.
  explicit LocalStorage(std::string absoluteRoot) : rootDir_(std::move(absoluteRoot)) {}

  // Stores the stream's whole content; a triggered stop token fails it with the cancellation
  // error and leaves no temporary file. Content already stored stays and is marked as used now.
  Expected<FileInfo> Create(std::stop_token stop, std::istream* reader);
  // A content already written to a file of this file system (a streamed upload's temporary file)
  // and described by DescribeContent, taken into the store: moved under its name, or dropped when
  // that content is stored already. The file at tempPath is gone afterwards on every way out.
  Expected<FileInfo> Adopt(std::stop_token stop, const std::string& tempPath, FileInfo info);
  Expected<std::unique_ptr<LocalFile>> Open(std::string_view name);
  Status Remove(std::string_view name);
  std::pair<bool, Status> IsExists(std::string_view name);
  // Deletes stored files not used within maxAge; maxAge <= 0 empties the root.
  Status Clean(std::stop_token stop, std::chrono::nanoseconds maxAge);

  std::string GetRelativePath(std::string_view name) const;
  Expected<std::string> GetFullPath(std::string_view name) const;
  const std::string& RootDir() const { return rootDir_; }

private:
  Expected<std::string> SafePath(std::string_view relative) const;
  std::shared_ptr<std::mutex> FileMutex(const std::string& name);
  void DropFileMutex(const std::string& name);
  void RemoveEmptyParents(const std::string& fullPath) const;

  std::string rootDir_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> fileMutex_;
};

// The root is made absolute and created with its missing parents (mode 0700).
Expected<std::unique_ptr<LocalStorage>> NewLocalStorage(std::string_view rootDir);

}  // namespace tarvik::filestore
