/*
 * Records a generated file in linked_files through one insert on the caller's connection. The id
 * is made here before the statement runs, so it can be returned without reading anything back from
 * the database.
 */
#include "internal/server/common/generated_file.h"

#include <chrono>

#include "pkg/global/uuid.h"

namespace tarvik::common {
namespace {

constexpr std::string_view kInsertGeneratedFile =
    "insert into linked_files (id, orig_file_name, size_bytes, max_lifetime, access_by_link, fname, rep, \"type\","
    " created_at, creator)"
    " values (:id, :orig_file_name, :size_bytes, current_timestamp + interval '1 day', true, :fname, true, :type,"
    " :created_at, :creator)";

}  // namespace

global::Expected<std::string> InsertGeneratedFile(dbpg::Conn& conn, const filestore::FileInfo& info,
                                                  std::string_view origFileName, std::string_view creator) {
  using namespace std::chrono;
  std::string id = global::NewUUID();
  conn.Add(kInsertGeneratedFile);
  conn.SetParam("id", id);
  conn.SetParam("orig_file_name", origFileName);
  conn.SetParam("size_bytes", info.Size);
  conn.SetParam("fname", info.Name);
  conn.SetParam("type", info.Mimetype);
  // Cut to microseconds, the finest step a PostgreSQL timestamp holds. This is the application's
  // clock, while max_lifetime is counted from the database's current_timestamp.
  conn.SetParam("created_at", time_point_cast<microseconds>(system_clock::now()));
  conn.SetParam("creator", creator);
  if (auto st = conn.Exec(dbpg::QueryType::Insert); !st) return st.error();
  return id;
}

}  // namespace tarvik::common
