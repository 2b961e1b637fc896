#pragma once
// The row of a generated file (printed form, report, table or registry export) in linked_files:
// downloadable by link for one day, after which the housekeeping job removes the row.

#include <string>
#include <string_view>

#include "gopkg/filestore/local_storage.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::common {

// Inserts the row of a stored file on conn, every value bound: a new random id (returned),
// orig_file_name, size_bytes, fname and "type" from info, created_at the server's time, creator,
// max_lifetime current_timestamp + 1 day, access_by_link and rep true. The statement's error on
// failure (it is journalled like every failed statement).
global::Expected<std::string> InsertGeneratedFile(dbpg::Conn& conn, const filestore::FileInfo& info,
                                                  std::string_view origFileName, std::string_view creator);

}  // namespace tarvik::common
