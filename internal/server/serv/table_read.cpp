/*
 * Picks the engine that reads all rows of a service table into the caller's table, and returns
 * that engine's status unchanged.
 */
#include "internal/server/serv/table_operations.h"

namespace tarvik::serv {

global::Status ReadAllRows(std::string_view userId, common::Table& table, common::ConfigParam cp,
                           const TableCall& call, const TableEngine& engine) {
  if (cp.VersionTable == 2) return common::GetTable(common::kOwnerServ, userId, table, "", true, call, std::move(cp));
  return engine(userId, table, "", true, call);
}

}  // namespace tarvik::serv
