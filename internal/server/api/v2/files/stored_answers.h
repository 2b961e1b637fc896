#pragma once
// What the file and photo routes answer alike: the result of a value save that lists uploaded
// files, and a stored file served from the file store.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "gopkg/filestore/http_fs.h"
#include "internal/server/common/file_store_options.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::files {

// After the save statement has run on conn: no row `Error` "Ошибка при изменении значения (2)",
// NULL "(3)"; the result's "error" alone answers `Error`; else `Default` {key: the result}.
void AnswerValueSave(httpserver::Context& c, dbpg::Conn& conn, const std::string& key);

// The file system of the database's uploads directory, switched to object storage when the
// settings say "s3" (opened on the blocking pool); null when either cannot be opened.
std::unique_ptr<filestore::HttpFS> OpenServingStore(const std::string& uploadsDir, const common::FileStoreOptions& options,
                                                    std::stop_token stop);

// Serves the stored file fname from fs (object reads on the blocking pool when remote). Types a
// browser runs script in go out as an attachment named downloadName. False when the file cannot
// be opened; nothing has been answered then.
bool ServeStoredFile(httpserver::Context& c, filestore::HttpFS& fs, std::string_view fname, bool remote,
                     std::string_view downloadName);

}  // namespace tarvik::api::files
