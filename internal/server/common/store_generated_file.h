#pragma once
// How a handler stores a file it produced: into the database's content-addressed uploads store
// and, when the settings say "s3", into object storage (the local copy then goes).

#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "gopkg/filestore/local_storage.h"
#include "internal/server/common/file_store_options.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::common {

// The failures a caller answers differently.
enum class StoreFailure { LocalStore, Refused, SettingsRead, SettingsFormat, ObjectStore, Upload };

struct StoredFile {
  filestore::FileInfo info;
  std::optional<StoreFailure> failure;  // none: stored
  global::Error error;                  // the failure's error
  bool ok() const { return !failure; }
};

struct StoreOptions {
  // A generated file keeps its local copy when object storage already held the object; an upload
  // removes it then as well.
  bool removeLocalWhenObjectExists = false;
  // When set, the stored file must pass it (checked after the local copy, before anything is
  // read or uploaded); a refusal is StoreFailure::Refused and leaves the local copy, which other
  // rows may share.
  std::function<bool(const filestore::FileInfo&)> accept{};
};

// content must be seekable back to its start. The request's stop token cancels the local copy;
// the object-storage steps run under a token of their own. Called on a request coroutine, the
// file writes and object-storage transfers run on the blocking pool and the settings query on
// the caller's connection, so no worker thread is held.
StoredFile StoreGeneratedFile(std::string_view databaseId, std::stop_token request, std::istream& content,
                              std::string_view userFileName, const FirstCellQuery& query, StoreOptions options = {});

// The settings query of a handler's connection: the named text loaded and run on conn.
FirstCellQuery NamedFirstCell(dbpg::Conn& conn);

// The same steps for a given uploads directory.
StoredFile StoreGeneratedFileIn(const std::string& uploadsDir, std::stop_token request, std::istream& content,
                                std::string_view userFileName, const FirstCellQuery& query, StoreOptions options = {});

// The same steps for a content already written to a temporary file of the uploads directory's file
// system and described by filestore::DescribeContent (a streamed upload): the file is moved into the
// store instead of copied, and object storage gets its content from there. The temporary file is
// gone afterwards on every way out.
StoredFile StoreSpooledFileIn(const std::string& uploadsDir, std::stop_token request, const std::string& tempPath,
                              filestore::FileInfo info, std::string_view userFileName, const FirstCellQuery& query,
                              StoreOptions options = {});

}  // namespace tarvik::common
