#include "internal/server/dbpg/exec_once.h"

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

global::Status ExecOnce(const std::string& databaseId, std::string_view sql) {
  auto conn = NewConnection({}, databaseId);
  if (!conn) return conn.error();
  conn->Add(sql);
  return conn->Exec();
}

}  // namespace tarvik::dbpg
