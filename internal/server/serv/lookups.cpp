/*
 * Reads a service parameter's stored configuration and a service table's column descriptions
 * through named queries. GetParamCP only takes the connection and leaves the work to GetParamCP2,
 * which a caller already holding a Conn can use directly.
 */
#include "internal/server/serv/lookups.h"

#include "internal/server/common/descriptors.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/param_config.h"

namespace tarvik::serv {

global::Result<common::ConfigParam> GetParamCP2(int64_t prmtId, dbpg::Conn& conn) {
  return doc::LoadParamConfig("doc GetParamCP serv", prmtId, conn, common::kErrEmpty);
}

global::Result<common::ConfigParam> GetParamCP(int64_t prmtId, const common::ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, conn.error()};
  return GetParamCP2(prmtId, *conn);
}

global::Result<std::vector<common::TypeASP>> GetParamASPV2(std::string_view userId, std::string_view orgId,
                                                           std::string_view servObjId, int64_t servId,
                                                           int64_t tableId, const common::ConnSource& db) {
  auto conn = db.Take();
  // Unlike GetParamCP, which passes the connection's own error on, this answers with a fixed text.
  if (!conn) return {{}, global::Error(std::string(common::kErrConnect))};
  dbpg::SqlContext ctx;
  ctx.IdPrmt = tableId;
  ctx.IdGrown = orgId;
  ctx.UserId = userId;
  ctx.IdServ = servId;
  const dbpg::ParamMap params{{"id_serv", servId}, {"userid", userId},   {"id_prmt", tableId},
                              {"idorg", orgId},    {"id_grown", orgId}, {"idservobj", servObjId}};
  // No row is an error here, not an empty list; Count is read only once the query has succeeded.
  if (!common::RunNamed(*conn, "getParamASPV2", params, dbpg::QueryType::Select, &ctx) || conn->Count == 0)
    return {{}, global::Error(std::string(common::kErrDatabase))};
  return common::DecodeColumnList(*conn, "getParamASPV2");
}

}  // namespace tarvik::serv
