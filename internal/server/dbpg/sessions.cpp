/*
 * Empties code_access_token over a connection opened for the given database, and hands back the
 * first failure as the status.
 */
#include "internal/server/dbpg/sessions.h"

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

global::Status ResetSessions(const std::string& databaseId) {
  auto conn = NewConnection({}, databaseId);
  if (!conn) return conn.error();
  conn->Add("delete from code_access_token");
  return conn->Exec();
}

}  // namespace tarvik::dbpg
