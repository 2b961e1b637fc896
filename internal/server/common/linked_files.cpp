/*
 * Reads the upload size limit and records uploaded files, both on the caller's connection. The two
 * functions are independent: ListUploadedFile does not check the size against the limit, so a
 * caller that enforces it must compare them itself.
 */
#include "internal/server/common/linked_files.h"

#include "internal/server/common/named_query.h"
#include "pkg/global/uuid.h"

namespace tarvik::common {
namespace {

// The id and creator are passed as text and cast here, so a creator that is not a UUID, an empty
// one included, fails the insert.
constexpr std::string_view kInsert =
    "insert into linked_files (id, orig_file_name, size_bytes, fname, type, created_at, creator)"
    " values (:id::uuid, :orig_file_name, :size_bytes, :fname, :type, localtimestamp, :creator::uuid)";

}  // namespace

global::Expected<int64_t> ReadUploadLimit(dbpg::Conn& conn) {
  if (auto st = RunNamed(conn, kUploadLimitSql, {}, dbpg::QueryType::Select); !st) return st.error();
  return conn.Count > 0 ? conn.Vli64(1, 1) : 0;
}

global::Expected<std::string> ListUploadedFile(dbpg::Conn& conn, std::string_view origName, int64_t size,
                                               const filestore::FileInfo& stored, std::string_view creator) {
  std::string id = global::NewUUID();
  conn.Add(kInsert);
  conn.SetParam("id", id);
  conn.SetParam("orig_file_name", std::string(origName));
  conn.SetParam("size_bytes", size);
  conn.SetParam("fname", stored.Name);
  conn.SetParam("type", stored.Mimetype);
  conn.SetParam("creator", std::string(creator));
  if (auto st = conn.Exec(dbpg::QueryType::Insert); !st) return st.error();
  return id;
}

}  // namespace tarvik::common
