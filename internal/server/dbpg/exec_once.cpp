/*
 * Takes a connection, adds the text and runs it at once; a failure to connect or to run comes back
 * as the returned error.
 */
#include "internal/server/dbpg/exec_once.h"

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

global::Status ExecOnce(const std::string& databaseId, std::string_view sql) {
  auto conn = NewConnection({}, databaseId);
  if (!conn) return conn.error();
  conn->Add(sql);
  return conn->Exec();
}

global::Expected<std::optional<std::string>> QueryText(std::stop_token stop, std::string_view databaseId,
                                                       std::string_view sql) {
  auto conn = NewConnection(std::move(stop), std::string(databaseId));
  if (!conn) return conn.error();
  conn->Add(sql);
  // The caller's text is run as a row-returning select, whatever its wording.
  if (auto st = conn->Exec(QueryType::Select); !st) return st.error();
  if (conn->Count == 0) return std::optional<std::string>();
  return std::optional<std::string>(conn->Vls(1, 1));
}

}  // namespace tarvik::dbpg
