// Adding every selectable row of a table's selection list.

#include <algorithm>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/mass_change.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kListFailed = "Ошибка при массовом изменении";
constexpr std::string_view kAddFailed = "Возникла ошибка при добавлении строк";

bool Selectable(const boost::json::value& v) {
  if (!v.is_object()) return false;
  const auto* n = v.get_object().if_contains("notselectable");
  return !(n && n->is_bool() && n->get_bool());
}

// The ids of a list row's "id" cell: its texts as they are; objects that may be selected and
// lists made only of such objects as their JSON text; anything else (the cell's own flag among
// them) is no id.
void AddRowIds(const boost::json::value& cell, std::vector<std::string>& ids) {
  if (!cell.is_object()) return;
  std::vector<std::pair<std::string_view, const boost::json::value*>> members;
  for (const auto& kv : cell.get_object()) members.emplace_back(kv.key(), &kv.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, v] : members) {
    if (v->is_string()) {
      ids.emplace_back(v->get_string());
      continue;
    }
    const bool id = Selectable(*v) || (v->is_array() && std::all_of(v->get_array().begin(), v->get_array().end(), Selectable));
    std::string text;
    if (id && global::AppendJsonSorted(text, *v)) ids.push_back(std::move(text));
  }
}

}  // namespace

httpserver::Handler TableAddAll(common::IProgram& program, ListSource source) {
  return [&program, source = std::move(source)](httpserver::Context& c) {
    auto change = DecodeMassChange(c.Body());
    if (!change) {
      response::ErrorWrongJson(c, {WithErrors({change.error()})});
      return;
    }
    change->UserId = api::request::UserId(c);
    const TableChange t{change->IdObj, global::ToInt64(change->IdPrmt), change->UserId};
    const std::string databaseId = program.Config().GetDatabaseId(c.Host());

    auto config = GetParamCP(t.prmtId, databaseId);
    common::SelectionList list;
    list.Filter = change->Filter;
    list.CustomFilter = change->CustomFilter.value_or(std::map<std::string, std::string>{});
    list.ButtonAddId = change->ButtonAddId;
    common::SelectionListIds ids;
    ids.IdObj = t.docId;
    ids.IdPrmt = t.prmtId;
    if (!config.ok() || !source(config.value, ids, list, t.userId, true, databaseId)) {
      response::Error(c, kListFailed);
      return;
    }
    change->IdRow.clear();
    for (size_t i = 0; i < list.Rows.size(); ++i) {
      const common::TableRow row = list.Rows.Row(i);
      if (const auto* id = row.if_contains("id")) AddRowIds(*id, change->IdRow);
    }
    auto json = global::RecordToJson(*change);
    if (!json) {
      response::ErrorWrongJson(c, {WithErrors({json.error()})});
      return;
    }

    auto conn = dbpg::NewConnection({}, databaseId);
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    if (!MayChangeRows(c, *conn, TableRightText::Fixed, RowRight::Add, t)) return;
    if (auto st = common::RunNamed(*conn, "doc tableAddAll", {{"jsonParam", *json}}, dbpg::QueryType::Select); !st) {
      if (const std::string* message = UserMessage(st.error()))
        response::Error(c, std::string(kAddFailed) + " " + *message);
      else
        response::Error(c, kAddFailed);
      return;
    }
    AnswerRowsResult(c, FirstCellText(*conn), t.docId, AddAllPolicy());
  };
}

}  // namespace tarvik::doc
