/*
 * Saves one value of a service, and both handlers share the single Save path, told apart by
 * SaveKind. The decoded body is one record that the steps adjust in turn: the service id is
 * settled, a filter condition may join its siblings, and a merged value may replace the posted
 * one. That record is then serialised as the parameter of the stored save. A step that changes it
 * therefore has to run before the serialising. Steps that fail write their own answer, and Save
 * then returns at once.
 */
#include "internal/server/serv/save_param.h"

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/param_lock.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/request_text.h"
#include "internal/server/serv/value_merge.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";
constexpr std::string_view kWhereKey = "whereDynamicQuery";
constexpr doc::ConfirmSource kServiceConfirm{"p_serv p", "serv GetConditionResult", "id_serv"};
constexpr doc::LockTexts kServiceLock{.lock = "param_lock_service",
                                      .unlock = "param_unlock_service",
                                      .category = "serv",
                                      .releaseAfterRefusal = true};

// The service's bound object (the table mode beside it is not read here).
constexpr std::string_view kServiceObject =
    "select coalesce((pglobal.jsonb_search_object_by_key_and_value(config, 'id', cast(:id_prmt as text))->>'mode')"
    "::int, 0), id_obj from applied_system where id_appl_sstm = :id_serv";

// Writes each apostrophe twice and leaves other bytes alone: name = 'a' becomes name = ''a''. The
// reserved size covers a text without apostrophes, and the string grows when there are some.
std::string DoubledQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    out.push_back(ch);
    if (ch == '\'') out.push_back('\'');
  }
  return out;
}

// The table's current filters as one condition for the database, its quotes doubled as the
// stored save reads it; built on conn (the lookups nested on it).
global::Expected<std::string> FilterCondition(dbpg::Conn& conn, const common::SaveParam& p, int64_t servId) {
  const int64_t tableId = global::ToInt64(p.IdPrmt);
  conn.Add(kServiceObject);
  conn.SetParam("id_prmt", tableId);
  conn.SetParam("id_serv", servId);
  if (auto st = conn.Query(); !st) return st.error();
  // The second column of the select is id_obj. A service without a row gives an empty object id,
  // and the column lookup still runs with it.
  const std::string servObj = conn.Count > 0 ? conn.Vls(1, 2) : std::string();
  // A failed lookup leaves the table without columns.
  const auto columns = GetParamASPV2(p.UserId, p.IdOrg, servObj, servId, tableId, conn).value;
  common::Table table;
  // The request text takes the service id in the field for an object; the bound object servObj
  // goes into the column lookup alone.
  table.IdObj = p.IdServ;
  table.IdPrmt = p.IdPrmt;
  table.IdOrg = p.IdOrg;
  table.Filter = p.Filter;
  table.CustomFilter = p.CustomFilter;
  // These two filters are optional in the body, and an absent one leaves the table's own default
  // in place.
  if (p.ColumnFilter) table.ColumnFilter = *p.ColumnFilter;
  if (p.HardFilter) table.HardFilter = *p.HardFilter;
  auto rt = requestTextV2(columns, table, servId, tableId, conn);
  if (!rt) return rt.error();
  // Doubling comes last, on the finished condition, so the quotes the builder put around values
  // are doubled together with those inside the values.
  auto condition = DynamicCondition(*rt);
  if (!condition) return condition.error();
  return DoubledQuotes(*condition);
}

common::ResultPolicy Policy(SaveKind kind) {
  return {.notices = true, .menu = {}, .info = kind == SaveKind::Header};
}

// The column a cell names: a header save reads "id_col" as a number, a cell the number before
// its first "_".
int64_t ColumnId(SaveKind kind, const std::string& idCol) {
  // For a cell, "57_3" gives column 57. Without "_" find returns npos and substr keeps the whole
  // text, so "57" gives 57 as well.
  if (kind == SaveKind::Header) return global::ToInt64(idCol);
  return global::ToInt64(idCol.substr(0, idCol.find('_')));
}

// The multi-object cell's merged value in p; false when answered.
bool MergeCell(httpserver::Context& c, dbpg::Conn& conn, SaveKind kind, common::SaveParam& p) {
  const int64_t column = ColumnId(kind, p.IdCol);
  // Returning true means the save goes on with the posted value. That covers a save that names no
  // column, and further down a column whose type is not merged.
  if (column == 0) return true;
  auto pd = doc::GetParamPDServ(column, conn);
  auto config = GetParamCP(column, conn);
  if (!pd.ok() || !config.ok()) {
    // One error is answered even when both lookups fail, and the descriptor's comes first.
    response::ErrorQuery(c, {WithErrors({pd.ok() ? *config.error : *pd.error})});
    return false;
  }
  if (!MergedType(kind, pd.value.Type)) return true;
  auto merged = MergedValue(conn, kind, pd.value, config.value, p, p.IdServ);
  if (!merged) {
    response::Error(c, kParamFailed, {WithErrors({merged.error()})});
    return false;
  }
  p.Value = *merged;
  return true;
}

// The order matters: the question comes before the lock, so an unanswered question holds nothing,
// and the lock comes before the merge, so merging and saving run under the same hold.
void Save(common::IProgram& program, httpserver::Context& c, SaveKind kind) {
  auto p = common::DecodeSaveParam(c.Body());
  if (!p) {
    response::ErrorWrongJson(c, {WithErrors({p.error()})});
    return;
  }
  doc::DoubleApostrophes(p->Value);
  p->UserId = api::request::UserId(c);
  // A body without a service id carries it in IdObj. The exchange moves it and leaves IdObj empty,
  // so the id is not sent under both fields. The copy taken next keys the lock, the undo and the
  // answer.
  if (p->IdServ.empty()) p->IdServ = std::exchange(p->IdObj, std::string());
  const std::string serviceId = p->IdServ;
  // Only the server writes the condition the database runs.
  p->Siblings.erase(kWhereKey);

  auto conns = doc::TakeConnections(c, program, 2);
  if (!conns) return;
  dbpg::Conn& main = (*conns)[0];
  dbpg::Conn& second = (*conns)[1];
  // Nothing has been written when the question is answered, so the client has to post the save
  // again with Confirm set, which skips this block.
  if (!p->Confirm) {
    if (auto q = SaveParamConfirm(main, *p); q.ask) {
      response::Default(c, boost::json::object{{"confirmText", q.question}});
      return;
    }
  }
  // A configuration that cannot be loaded counts as empty.
  const common::ConfigParam config = GetParamCP(global::ToInt64(p->IdPrmt), main).value;
  // Without this setting the condition key erased above stays absent from the siblings, and the
  // second connection is not used for filters.
  if (config.FiltersInPG) {
    auto condition = FilterCondition(second, *p, global::ToInt64(serviceId));
    if (!condition) {
      response::ErrorQuery(c, {WithErrors({condition.error()})});
      return;
    }
    p->Siblings[kWhereKey] = *condition;
  }
  // The lock object is built for each save but taken only when the configuration asks for it. It
  // is declared after the connections, so it is destroyed before they are given back.
  doc::ParamLock lock(main, program.Config().GetDatabaseId(c.Host()), kServiceLock,
                      {{"id_serv", serviceId}, {"id_prmt", p->IdPrmt}, {"user_id", p->UserId}}, serviceId, p->IdPrmt,
                      program.StructuredLogger());
  if (config.OneClick.Lock && !lock.Take(c)) return;
  if (!MergeCell(c, main, kind, *p)) return;

  auto json = common::SaveParamJson(*p);
  if (!json) {
    response::ErrorWrongJson(c, {WithErrors({json.error()})});
    return;
  }
  if (auto st = common::RunNamed(main, "doc SaveParametr", {{"jsonParam", std::move(*json)}}, dbpg::QueryType::Select);
      !st) {
    // A failure that carries a message for the user takes the undo path on the second connection;
    // other failures are answered as a general error with the details attached.
    if (const std::string* message = doc::UserMessage(st.error()))
      doc::ResaveAfterMessage(c, second, *p, *message, serviceId);
    else
      response::Error(c, kParamFailed, {WithErrors({st.error()})});
    return;
  }
  // No row and a NULL cell both count as a save without a result: service 12 is answered as {"12":
  // null}, and the result protocol is not read.
  auto cell = main.Vl(1, 1);
  if (main.Count == 0 || !cell || cell->IsNull()) {
    response::Default(c, boost::json::object{{serviceId, nullptr}});
    return;
  }
  api::request::AnswerOutcome(c, common::ReadResult(main.Vls(1, 1), serviceId, Policy(kind)));
}

}  // namespace

// The texts get the service id from p.IdServ, so a caller has to fill it first, as Save does by
// moving IdObj.
doc::Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p) {
  return doc::SaveParamConfirm(db, p, kServiceConfirm, p.IdServ);
}

// The handler keeps a reference to program, which has to outlive it.
httpserver::Handler SaveParam(common::IProgram& program) {
  return [&program](httpserver::Context& c) { Save(program, c, SaveKind::Header); };
}

httpserver::Handler TableUpdate(common::IProgram& program) {
  return [&program](httpserver::Context& c) { Save(program, c, SaveKind::Cell); };
}

}  // namespace tarvik::serv
