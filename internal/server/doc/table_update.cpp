// Saving one cell of a document table.

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/save_param.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/save_confirm.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/ext1c/ovns_example.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";
constexpr std::string_view kSave = "select pparam.save(cast(:jsonParam as jsonb))";
constexpr std::string_view kGroupRow = "GR1";

// The object-list column types: links to objects, to table rows, and a JSON list.
constexpr int64_t kObjectList = 1500028;
constexpr int64_t kRowList = 1500038;
constexpr int64_t kJsonList = 1500042;

// The row whose list is changed: "GR1#<id>" and "<id>#GR1" name the group row's id.
std::string ListRowId(const std::string& idRow) {
  // Only the first two parts decide, whatever follows them; an id without the group mark in either
  // place is returned unchanged.
  const auto parts = RowIdParts(idRow);
  if (parts.size() > 1 && parts[0] == kGroupRow) return std::string(parts[1]);
  if (parts.size() > 1 && parts[1] == kGroupRow) return std::string(parts[0]);
  return idRow;
}

// The statement that appends the value to the row's current list in the column of orc.
std::string ListAppendSql(int64_t type, const std::string& column) {
  // The column is joined into the statement as a name, so the caller must pass one already
  // accepted as an identifier. Where orc has no such row the subselect is null, and the new value
  // then starts a list of its own.
  const std::string current = "(select " + column +
                              " from orc where id_obj_own = :id_obj and id_prmt = :id_prmt and id_obj_rlt_cnt = "
                              ":id_row)";
  // Ids are kept only if they exist in o, and each once: a list {a,b} with b appended gives "a,b".
  if (type == kObjectList)
    return "select string_agg(distinct o.id_obj::text, ',') from o where o.id_obj = any(array_append(" + current +
           ", cast(:value as uuid)))";
  if (type == kRowList)
    return "select string_agg(r.id_obj_rlt_cnt::text, ',') from orc r where r.id_obj_rlt_cnt = any(array_append(" +
           current + ", cast(:value as uuid)))";
  // Here the order counts and duplicates stay: ["x","y"] with "x" appended gives "x,y,x". A null
  // list is read as an empty array.
  return "select string_agg(e.v, ',' order by e.n) from jsonb_array_elements_text(coalesce(" + current +
         ", '[]'::jsonb) || jsonb_build_array(cast(:value as text))) with ordinality e(v, n)";
}

// Where the save goes, as TableUpdate settles it from the path and the body; both members are
// bound when the row's current list is read.
struct Cell {
  std::string docId;
  int64_t tableId = 0;
};

// A list column's new value: the ids picked, or the row's current list with the value appended.
// False when it cannot be had (answered).
bool ListValue(httpserver::Context& c, dbpg::Conn& conn, const Cell& cell, const PD& pd,
               const common::ConfigParam& config, common::SaveParam& p) {
  if (!p.Value.is_string()) {
    response::Error(c, kParamFailed);
    return false;
  }
  const std::string text(p.Value.get_string());
  // A text that already is a set of picked ids replaces the list as a whole, without asking the
  // database.
  if (auto picked = PickedIds(text)) {
    p.Value = *picked;
    return true;
  }
  // A column name cannot be bound as a parameter, so the configured one must pass ConfigIdentifier
  // before it becomes part of the SQL.
  const auto column = ConfigIdentifier(pd.SaveTableColumn);
  // The row-list statement looks its ids up in orc alone, so a row-list column whose first face
  // names another table is refused.
  const bool rowsOfOrc = !config.Face.empty() && config.Face.front().Table == "orc";
  if (!column || (pd.Type == kRowList && !rowsOfOrc)) {
    response::Error(c, kParamFailed);
    return false;
  }
  conn.Add(ListAppendSql(pd.Type, *column));
  conn.SetParam("id_obj", cell.docId);
  conn.SetParam("id_prmt", cell.tableId);
  conn.SetParam("id_row", ListRowId(p.IdRow));
  conn.SetParam("value", text);
  if (!conn.Query()) {
    response::Error(c, kParamFailed);
    return false;
  }
  // The value to save is now the complete joined list, not the single item the client sent.
  p.Value = FirstCellText(conn);
  return true;
}

}  // namespace

// Columns whose change is handled by code instead of the database's save, keyed by column id. The
// map is built on the first call and lives as long as the program, so the returned reference stays
// valid.
const ColumnIntegrations& FixedColumnIntegrations() {
  static const ColumnIntegrations fixed = {
      {20004073,
       [](ColumnIntegrationCall& call) {
         ext1c::OvnsFillExampleChild(call.c, call.main, call.docId, call.rowId, call.userId);
       }},
  };
  return fixed;
}

httpserver::Handler TableUpdate(common::IProgram& program) { return TableUpdate(program, FixedColumnIntegrations()); }

// Saves one cell in stages: decode the body, settle the document and table, complete a list value,
// hand over to an integration if the column has one, ask for confirmation, then run the save. Each
// stage may answer and end the request. The handler keeps a reference to program, which must
// outlive it, and its own copy of the integrations.
httpserver::Handler TableUpdate(common::IProgram& program, ColumnIntegrations integrations) {
  return [&program, integrations = std::move(integrations)](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto p = common::DecodeSaveParam(c.Body());
    if (!p) {
      response::ErrorWrongJson(c, {WithErrors({p.error()})});
      return;
    }
    // The path names the document and the table; the body goes to the database as it came.
    Cell cell{c.Param("idDoc"), 0};
    // The path wins over the body; the body's ids fill in where the path has none.
    if (cell.docId.empty()) cell.docId = p->IdObj;
    const std::string table = c.Param("idTable");
    cell.tableId = global::ToInt64(table.empty() ? p->IdPrmt : table);
    DoubleApostrophes(p->Value);

    auto conns = TakeConnections(c, program, 2);
    if (!conns) return;
    dbpg::Conn& main = (*conns)[0];
    dbpg::Conn& second = (*conns)[1];
    // A zero column id skips the column's description, the list completion and the integrations,
    // and goes straight on to the save.
    if (const int64_t column = global::ToInt64(p->IdCol); column != 0) {
      auto pd = GetParamPD(column, main);
      auto config = GetParamCP(column, main);
      if (!pd.ok() || !config.ok()) {
        // The column description's error is reported first; the configuration's is read only when
        // the description was fine, so the pointer-like access always has a value.
        response::ErrorQuery(c, {WithErrors({pd.ok() ? *config.error : *pd.error})});
        return;
      }
      const int64_t type = pd.value.Type;
      if ((type == kObjectList || type == kRowList || type == kJsonList) &&
          !ListValue(c, main, cell, pd.value, config.value, *p))
        return;
      // An integration takes the place of the whole save: neither the confirmation nor pparam.save
      // below is reached.
      if (auto it = integrations.find(column); it != integrations.end()) {
        ColumnIntegrationCall call{program, c, cell.docId, p->IdRow, userId, main, second};
        it->second(call);
        return;
      }
    }
    // Set from the request just before encoding, so it replaces whatever user id the decoded body
    // held.
    p->UserId = userId;
    auto json = common::SaveParamJson(*p);
    if (!json) {
      response::ErrorWrongJson(c, {WithErrors({json.error()})});
      return;
    }
    // Without Confirm a pending question is sent back as "confirmText" and nothing is saved; a
    // request with Confirm set skips the question.
    if (!p->Confirm) {
      if (auto q = SaveParamConfirm(main, *p); q.ask) {
        response::Default(c, boost::json::object{{"confirmText", q.question}});
        return;
      }
    }
    main.Add(kSave);
    main.SetParam("jsonParam", std::move(*json));
    if (auto st = main.Query(); !st) {
      // An error that carries a message for the user is followed up on the second connection,
      // since the statement on main has just failed; other errors get the general text.
      if (const std::string* message = UserMessage(st.error()))
        ResaveAfterMessage(c, second, *p, *message, cell.docId);
      else
        response::Error(c, kParamFailed);
      return;
    }
    api::request::AnswerOutcome(
        c, common::ReadResult(FirstCellText(main), cell.docId, AddPolicy(DocumentMenu(main, second, userId, cell.docId))));
  };
}

}  // namespace tarvik::doc
