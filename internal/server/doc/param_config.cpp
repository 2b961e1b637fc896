/*
 * Loads parameter configurations through a named SQL text and remembers them within a request.
 * GetParamCP and GetParamCP2 share one key and one answer type, so what either has loaded serves
 * the other; LoadParamConfig does the query and the decoding and remembers nothing itself.
 */
#include "internal/server/doc/param_config.h"

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/request_memo.h"

namespace tarvik::doc {
namespace {

using Answer = global::Result<common::ConfigParam>;

// The database id in the key keeps equal parameter ids of two databases apart.
std::string Key(int64_t prmtId, const std::string& databaseId) {
  return dbpg::MemoKey({"doc GetParamCP", databaseId, std::to_string(prmtId)});
}

}  // namespace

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
  return dbpg::MemoLookup<Answer>(Key(prmtId, conn.DatabaseId),
                                  [&] { return LoadParamConfig("doc GetParamCP", prmtId, conn); });
}

global::Result<common::ConfigParam> GetParamCP(int64_t prmtId, const common::ConnSource& db) {
  return dbpg::MemoLookup<Answer>(Key(prmtId, db.DatabaseId()), [&]() -> Answer {
    // Taken inside the callback, so a remembered answer needs no connection at all.
    auto conn = db.Take();
    if (!conn) return {{}, conn.error()};
    return LoadParamConfig("doc GetParamCP", prmtId, *conn);
  });
}

}  // namespace tarvik::doc
