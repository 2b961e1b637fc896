#include "internal/server/doc/param_config.h"

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"

namespace tarvik::doc {

global::Result<common::ConfigParam> LoadParamConfig(std::string_view title, int64_t prmtId, dbpg::Conn& conn,
                                                    std::optional<std::string_view> noRowError) {
  if (auto st = common::RunNamed(conn, title, {{"id_prmt", prmtId}}, dbpg::QueryType::Select); !st)
    return {{}, st.error()};
  if (conn.Count == 0) {
    if (noRowError) return {{}, global::Error(std::string(*noRowError))};
    return {{}, std::nullopt};
  }
  return {common::DecodeConfigParam(conn.Vls(1, 1)).value, std::nullopt};
}

global::Result<common::ConfigParam> GetParamCP2(int64_t prmtId, dbpg::Conn& conn) {
  return LoadParamConfig("doc GetParamCP", prmtId, conn);
}

global::Result<common::ConfigParam> GetParamCP(int64_t prmtId, const common::ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, conn.error()};
  return GetParamCP2(prmtId, *conn);
}

}  // namespace tarvik::doc
