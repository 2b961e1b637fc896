#pragma once
// An upload's multipart form read as it arrives: plain fields kept in memory within a bound, each
// file part written to a temporary file of its own (mode 0600) while it arrives, its store digest
// computed on the way. Every temporary file is removed with the form unless a store took it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gopkg/filestore/local_storage.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::files {

// One file part on disk.
class SpooledFile {
public:
  SpooledFile(std::string field, std::string filename, std::string path)
      : field_(std::move(field)), filename_(std::move(filename)), path_(std::move(path)) {}
  ~SpooledFile();
  SpooledFile(const SpooledFile&) = delete;
  SpooledFile& operator=(const SpooledFile&) = delete;

  const std::string& Field() const { return field_; }
  const std::string& Filename() const { return filename_; }
  const std::string& Path() const { return path_; }
  int64_t Size() const { return info_.Size; }
  // What the content is stored as (its digest, size and sniffed type).
  const filestore::FileInfo& Info() const { return info_; }
  // The path for a store that takes the file over; the form no longer removes it.
  std::string Release() { return std::exchange(path_, std::string()); }

private:
  friend class FormSpooler;
  std::string field_;
  std::string filename_;
  std::string path_;
  filestore::FileInfo info_;
};

struct UploadForm {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::unique_ptr<SpooledFile>> files;
  // The first plain field of that name; nullopt when there is none.
  std::optional<std::string_view> Value(std::string_view name) const;
  // The kept file parts of that name, in order.
  std::vector<SpooledFile*> Files(std::string_view name) const;
};

struct UploadFormLimits {
  // The field whose file parts are kept; those of other fields are read past.
  std::string files = "file";
  // Plain fields and part heads together; the HTTP engine's multipart memory.
  size_t memory = 1024 * 1024;
  // Largest file part; none: no limit.
  std::optional<int64_t> file;
  // Largest body; below 0: none.
  int64_t body = -1;
};

enum class UploadFormFailure {
  NotMultipart,  // no multipart Content-Type, or a body that does not parse
  FieldsTooLarge,  // plain fields past the memory bound
  FileTooLarge,    // a file part past its limit (the file's name in the failure)
  BodyTooLarge,    // the body past its limit
  Body,            // the body could not be read (the client has gone); the transport answers
  Disk,            // a temporary file could not be made or written
};

struct UploadFormResult {
  // After a failure: the fields and the files complete before it.
  UploadForm form;
  std::optional<UploadFormFailure> failure;  // none: the whole form was read
  std::string filename;  // of FileTooLarge
  global::Error error;
};

// Reads the request's multipart body into tempDir. Stops reading at the first failure: what is
// left of the body stays unread and the file part being read is gone.
UploadFormResult ReadUploadForm(httpserver::Context& c, const std::string& tempDir, const UploadFormLimits& limits);

}  // namespace tarvik::api::files
