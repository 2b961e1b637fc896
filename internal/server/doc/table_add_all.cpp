// Adding every selectable row of a table's selection list.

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

}  // namespace

// The ids to add are gathered on the server: source fills the selection list for the decoded
// change, the ids found in its rows become the change's IdRow, and the whole change goes as JSON
// to the named text "doc tableAddAll".
httpserver::Handler TableAddAll(common::IProgram& program, ListSource source) {
  return [&program, source = std::move(source)](httpserver::Context& c) {
    auto change = DecodeMassChange(c.Body());
    if (!change) {
      response::ErrorWrongJson(c, {WithErrors({change.error()})});
      return;
    }
    // Set from the request, over whatever decoding left there, so the right is checked for the
    // same user that the JSON names.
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
    // A failed configuration short-circuits the condition, so source never runs on one. The true
    // argument asks for every row.
    if (!config.ok() || !source(config.value, ids, list, t.userId, true, databaseId)) {
      response::Error(c, kListFailed);
      return;
    }
    // Emptied first so that only ids from the list just read are added. A row without an "id" cell
    // adds none, and one cell may add several.
    change->IdRow.clear();
    for (size_t i = 0; i < list.Rows.size(); ++i) {
      const common::TableRow row = list.Rows.Row(i);
      if (const auto* id = row.if_contains("id")) AddRowIds(*id, change->IdRow);
    }
    // Serialized only after IdRow is filled, since this text is all that the statement below
    // receives.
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
    // On false the answer has already been sent, so the handler only returns. This check stands
    // before the statement that adds the rows.
    if (!MayChangeRows(c, *conn, TableRightText::Fixed, RowRight::Add, t)) return;
    if (auto st = common::RunNamed(*conn, "doc tableAddAll", {{"jsonParam", *json}}, dbpg::QueryType::Select); !st) {
      if (const std::string* message = UserMessage(st.error()))
        response::Error(c, std::string(kAddFailed) + " " + *message);
      else
        response::Error(c, kAddFailed);
      return;
    }
    // Here dropRows keeps its default, so a "rows" member of the result stays in the answer,
    // unlike in TableAdd.
    AnswerRowsResult(c, FirstCellText(*conn), t.docId, AddAllPolicy());
  };
}

}  // namespace tarvik::doc
