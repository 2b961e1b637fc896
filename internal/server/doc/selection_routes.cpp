// The routes of document selection lists and adding a whole list to a table.

#include "internal/server/api/request/record.h"
#include "internal/server/api/request/request.h"
#include "internal/server/doc/document_id.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/selection_lists.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongParamId = "Неправильный идентификатор параметра";

// The path's parameter id when it passes "required,numeric"; otherwise answers 4005.
std::optional<int64_t> ParamIdParam(httpserver::Context& c, const models::Validator& v, std::string_view name) {
  const std::string text = c.Param(name);
  if (auto st = v.Var(text, "required,numeric"); !st) {
    response::ErrorWrongParams(c, kWrongParamId, {WithErrors({st.error()})});
    return std::nullopt;
  }
  return global::ToInt64(text);
}

// Decodes the body strictly into a list. An empty result means the error answer is already
// written, so the handler has only to return.
std::optional<common::SelectionList> PostedList(httpserver::Context& c) {
  auto list = global::DecodeRecordStrict<common::SelectionList>(c.Body());
  if (!list) {
    response::ErrorWrongJson(c, {WithErrors({list.error()})});
    return std::nullopt;
  }
  return std::move(*list);
}

void QueryFailed(httpserver::Context& c, const global::Error& e) { response::ErrorQuery(c, {WithErrors({e})}); }

// The parameter of a cell picker's column: "id_col" up to its first "_".
int64_t ColumnParam(std::string_view idCol) { return global::ToInt64(idCol.substr(0, idCol.find('_'))); }

}  // namespace

// The handler keeps references to the program's configuration and validator, so both must outlive
// it. Each failed check answers for itself and returns; the list is answered only after GetListAll
// succeeds.
httpserver::Handler GetList(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string docId = c.Param("idDoc");
    auto prmtId = ParamIdParam(c, validator, "idPrmt");
    if (!prmtId) return;
    // The request's host picks the database, and the parameter's configuration and the list are
    // both read from it.
    const std::string databaseId = config.GetDatabaseId(c.Host());
    auto cfg = GetParamCP(*prmtId, databaseId);
    if (cfg.error) return QueryFailed(c, *cfg.error);
    auto list = PostedList(c);
    if (!list) return;
    // A header parameter has no organisation, row or column, so these stay empty; a pick list then
    // binds the posted IdRow instead.
    const common::SelectionListIds ids{docId, *prmtId, {}, {}, {}};
    if (auto st = GetListAll(cfg.value, ids, *list, userId, false, databaseId, c.StopToken()); !st)
      return QueryFailed(c, st.error());
    api::request::AnswerRecord(c, *list);
  };
}

// Here the path's parameter is the table, and the configuration comes from the column posted in
// IdCol, so the body must be decoded before GetParamCP can be called.
httpserver::Handler GetListTable(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    if (!DocumentIdParam(c, validator)) return;
    auto tableId = ParamIdParam(c, validator, "idTable");
    if (!tableId) return;
    auto list = PostedList(c);
    if (!list) return;
    const common::SelectionListIds ids{c.Param("idDoc"), *tableId, list->IdOrg, list->IdRow, list->IdCol};
    const std::string databaseId = config.GetDatabaseId(c.Host());
    // For an IdCol of "512_1" this reads the configuration of parameter 512; the "1" stays in ids
    // for the source step.
    auto cfg = GetParamCP(ColumnParam(list->IdCol), databaseId);
    if (cfg.error) return QueryFailed(c, *cfg.error);
    if (auto st = GetListAll(cfg.value, ids, *list, userId, false, databaseId, c.StopToken()); !st)
      return QueryFailed(c, st.error());
    // Cleared only after the list is filled, because the source step reads IdRow from the list
    // itself; the answer then carries neither.
    list->IdRow.clear();
    list->IdCol.clear();
    api::request::AnswerRecord(c, *list);
  };
}

httpserver::Handler TableAddAll(common::IProgram& program) {
  // Passes no stop token, so GetListAll gets its default one, on which a stop can never be
  // requested: this read is not cancelled when the client goes.
  return TableAddAll(program, [](const common::ConfigParam& config, const common::SelectionListIds& ids,
                                 common::SelectionList& list, const std::string& userId, bool all,
                                 const std::string& databaseId) {
    return GetListAll(config, ids, list, userId, all, databaseId);
  });
}

}  // namespace tarvik::doc
