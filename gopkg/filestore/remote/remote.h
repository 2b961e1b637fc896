#pragma once
// Object-storage back ends of the file store: the Storage and Uploader interfaces, the write
// options and the registry that opens a back end by the scheme of its connection URL.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::remote {

using global::Error;
using global::Expected;
using global::Status;

// The status of one stored object (or of a local stored file served through the same view).
struct FileInfo {
  std::string Name;  // object key, prefix included
  std::int64_t Size = 0;
  std::uint32_t Mode = 0644;
  std::chrono::system_clock::time_point ModTime;
  bool IsDir = false;
  std::map<std::string, std::string> Sys;  // the back end's raw record (response headers)
};

// A readable, seekable stored file.
class File {
public:
  virtual ~File() = default;
  virtual Expected<FileInfo> Stat() = 0;
  // Reads up to size bytes at the current offset; 0 at the end.
  virtual Expected<std::size_t> Read(char* data, std::size_t size) = 0;
  // whence: SEEK_SET, SEEK_CUR or SEEK_END; gives the new offset.
  virtual Expected<std::int64_t> Seek(std::int64_t offset, int whence) = 0;
};

// Stores what is written under its name when it is closed; nothing when it is not.
class Writer {
public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Close() = 0;
};

struct Options {
  std::map<std::string, std::string> Metadata;
  std::string ContentType;
};
using Option = std::function<void(Options&)>;
Option WithMetadata(std::map<std::string, std::string> metadata);
Option WithContentType(std::string contentType);
Options ApplyOptions(const std::vector<Option>& options);

class Uploader {
public:
  virtual ~Uploader() = default;
  // Stores the rest of the stream as one object.
  virtual Status Upload(std::string_view name, std::istream& reader, const std::vector<Option>& options) = 0;
};

class Storage {
public:
  virtual ~Storage() = default;
  virtual Expected<std::unique_ptr<Writer>> Create(std::string_view name, const std::vector<Option>& options) = 0;
  // An error counts as "does not exist" and is returned beside false.
  virtual std::pair<bool, Status> IsExists(std::string_view name) = 0;
  // Opens a new storage of this kind bound to the URL; the stop token cancels its calls.
  virtual Expected<std::shared_ptr<Storage>> NewStorage(std::stop_token stop, std::string_view url) const = 0;
  virtual Expected<std::unique_ptr<File>> Open(std::string_view name) = 0;
  virtual Status Remove(std::string_view name) = 0;
  virtual Expected<FileInfo> Stat(std::string_view name) = 0;
  virtual Uploader& GetUploader() = 0;
};

// Filled once at program start. A missing prototype or a second registration of a scheme is a
// programming error and throws std::logic_error.
void Register(std::string_view scheme, std::shared_ptr<const Storage> prototype);
Expected<std::shared_ptr<Storage>> NewStorage(std::stop_token stop, std::string_view url);

// Stored names are 32 characters of the standard Base32 alphabet (a CRC-32 and an MD5 digest).
// Only such names reach a store, so a crafted name cannot leave the store's root or prefix.
bool IsStoredName(std::string_view name);

// The error every operation reports once its stop token has been triggered.
Error CancelledError();
bool IsCancelled(const Error& e);

}  // namespace tarvik::remote
