#pragma once
// The table of stored files as uploads write it, and the size limit uploads are held to.

#include <cstdint>
#include <string>
#include <string_view>

#include "gopkg/filestore/local_storage.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::common {

inline constexpr std::string_view kUploadLimitSql = "Настройки. Определение максимального размера загружаемого файла";

// The database's upload limit in bytes: row 1, column 1 as an integer; 0 without a row or integer.
global::Expected<int64_t> ReadUploadLimit(dbpg::Conn& conn);

// Lists an uploaded file (no expiry, no access by link) under a new random id; gives the id.
global::Expected<std::string> ListUploadedFile(dbpg::Conn& conn, std::string_view origName, int64_t size,
                                               const filestore::FileInfo& stored, std::string_view creator);

}  // namespace tarvik::common
