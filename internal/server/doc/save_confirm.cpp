/*
 * Decides whether a save must first be confirmed, using one connection for every step. The
 * parameter's settings are read first, then they select a question query, a fixed text or a
 * condition check. Each early return of an empty Confirmation lets the save go on without a
 * question.
 */
#include "internal/server/doc/save_confirm.h"

#include <vector>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

// The table comes from a fixed source, never from a request.
std::string ConfirmBoxSql(std::string_view table) {
  // The where clause drops parameters without a "confirmBox", so they give no row; "->>" yields
  // text, which is why a condition list has to be decoded later.
  return "select p.config->'confirmBox'->>'condition' cond, p.config->'confirmBox'->>'confirmText' ctext, "
         "p.config->'confirmBox'->>'query' query from " +
         std::string(table) + " where p.config?'confirmBox' and p.id_prmt = :idprmt";
}

bool IsDecimal(std::string_view s) {
  uint64_t ignored = 0;
  return global::ParseUint64(s, ignored) == std::errc();
}

// The seven values every confirmation text is given.
dbpg::ParamMap Values(const common::SaveParam& p, std::string_view ownerKey, std::string_view owner) {
  return {{std::string(ownerKey), std::string(owner)}, {"id_prmt", p.IdPrmt}, {"id_obj_rlt_cnt", p.IdRow},
          {"id_grown", p.IdOrg}, {"userId", p.UserId}, {"id_col", p.IdCol}, {"vVl", dbpg::JsonParam(p.Value)}};
}

Confirmation Ask(std::string question) { return {true, std::move(question)}; }

}  // namespace

Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p) {
  return SaveParamConfirm(db, p, kDocumentConfirm, p.IdObj);
}

Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p, const ConfirmSource& source,
                              std::string_view owner) {
  // A table cell is looked up by its column: IdCol "31" with IdPrmt "20" reads 31, an empty IdCol
  // reads 20.
  const std::string& id = p.IdCol.empty() ? p.IdPrmt : p.IdCol;
  if (!IsDecimal(id)) return {};
  auto conn = db.Take();
  if (!conn) return {};
  conn->Add(ConfirmBoxSql(source.table));
  conn->SetParam("idprmt", id);
  if (!conn->Query() || conn->Count == 0) return {};
  // All three settings are copied out before the connection runs its next query and its result
  // changes.
  const std::string cond = conn->Vls(1, "cond");
  const std::string text = conn->Vls(1, "ctext");
  const std::string query = conn->Vls(1, "query");
  // A query takes precedence: its first cell is the question, and neither the condition nor the
  // fixed text is used.
  if (!query.empty()) {
    if (!common::RunNamed(*conn, query, Values(p, source.ownerKey, owner), dbpg::QueryType::Select) ||
        conn->Count == 0)
      return {};
    return Ask(conn->Vls(1, 1));
  }
  if (cond.empty()) return Ask(text);
  auto conditions = global::DecodeJson<std::vector<std::string>>(cond);
  if (conditions.error) return {};
  auto params = Values(p, source.ownerKey, owner);
  boost::json::array list;
  for (auto& c : conditions.value) list.emplace_back(c);
  // The condition text receives the list as one JSON array beside the usual seven values.
  params.emplace("conditions", *global::ToJson(list));
  if (!common::RunNamed(*conn, source.conditionText, params, dbpg::QueryType::Select)) return {};
  if (conn->Vlb(1, 1)) return Ask(text);
  return {};
}

}  // namespace tarvik::doc
