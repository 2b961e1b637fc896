// Deleting every row of a document table that the client's filters let through.

#include <map>
#include <optional>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/menu_doc.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/table_mass.h"
#include "internal/server/doc/table_mass_result.h"
#include "internal/server/doc/table_reload.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {
namespace {

// This text answers unreadable table configuration only. kDeleteFailed is for a failed reload by
// engine v1 and kQueryFailed for a failure of the delete statement itself, while a failed v2
// reload brings its own text from ReloadAllRows.
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kDeleteFailed = "Ошибка при массовом удалении";
constexpr std::string_view kQueryFailed = "Возникла ошибка при загрузке таблицы";

// The body and, completed, the JSON the database receives.
struct TableDeleteAllRowsRequest {
  std::string IdObj;                                               // "id_obj"
  std::string IdPrmt;                                              // "id_param"
  std::string Filter;                                              // "filter"
  std::optional<std::map<std::string, std::string>> CustomFilter;  // "customFilter"
  std::vector<std::string> IdRow;                                  // "id_row": the rows read
  std::string UserId;                                              // "userId": the caller
  common::HardFilter HardFilter;                                   // "hardFilter"

  // One record serves both directions: it decodes the client's body and later writes the JSON
  // bound to the statement, so renaming a key changes both contracts. Fields marked o are left out
  // when empty, so a filter that matches no row sends no "id_row" key at all.
  static const global::JsonRecord<TableDeleteAllRowsRequest>& JsonFields() {
    using S = TableDeleteAllRowsRequest;
    constexpr auto o = global::Write::OmitEmpty;
    static const global::JsonRecord<S> r("TableDeleteAllRowsRequest", {
                                                                          {"id_obj", &S::IdObj, o},
                                                                          {"id_param", &S::IdPrmt, o},
                                                                          {"filter", &S::Filter},
                                                                          {"customFilter", &S::CustomFilter},
                                                                          {"id_row", &S::IdRow, o},
                                                                          {"userId", &S::UserId, o},
                                                                          {"hardFilter", &S::HardFilter},
                                                                      });
    return r;
  }
};

}  // namespace

// The handler reloads the filtered rows itself, collects their ids into the body and passes that
// body to the database as one JSON parameter. It keeps references to the program's configuration
// and validator, so the program must outlive it.
httpserver::Handler TableDeleteAllRows(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string docId = c.Param("idDoc");
    const std::string tableId = c.Param("idTable");
    // The pairs hold pointers, so neither string is copied. The first value that breaks its rule
    // is answered and ends the request, and the numeric rule has to pass before tableId is
    // converted below.
    for (const auto& [value, rule] : {std::pair{&docId, "required,uuid"}, std::pair{&tableId, "required,numeric"}})
      if (auto st = validator.Var(*value, rule); !st) {
        response::ErrorWrongParams(c, response::kMsgWrongParams, {response::WithErrors({st.error()})});
        return;
      }
    // The same bytes are decoded twice: body becomes the JSON for the database, while shown holds
    // the filters that go into the table. "hardFilter" is read by both, but "columnFilter" and
    // "extendedFilter" reach only the reload.
    auto body = global::DecodeRecordStrict<TableDeleteAllRowsRequest>(c.Body());
    auto shown = global::DecodeRecordStrict<ShownFilters>(c.Body());
    if (!body || !shown) {
      // When both decodings fail, only the error of body is reported.
      response::ErrorWrongJson(c, {response::WithErrors({body ? shown.error() : body.error()})});
      return;
    }
    const std::string userId = api::request::UserId(c);
    // The path and the caller's identity overwrite whatever the client put under "id_obj",
    // "id_param" and "userId", so the database never sees the client's values for them.
    body->IdObj = docId;
    body->IdPrmt = tableId;
    body->UserId = userId;
    common::Table table;
    table.IdObj = docId;
    table.IdPrmt = tableId;
    // These two are copied because body is still to be serialised with them, and changes an engine
    // makes in table must not show there. The filters in shown can be moved, as nothing reads them
    // afterwards.
    table.Filter = body->Filter;
    table.CustomFilter = body->CustomFilter;
    shown->MoveTo(table);

    const TableRequest request{config.GetDatabaseId(c.Host()), c.StopToken()};
    const int64_t prmtId = global::ToInt64(tableId);
    // A descriptor that cannot be read stores its rows by text ids.
    const auto pd = GetParamPD(prmtId, request.databaseId);
    auto cp = GetParamCP(prmtId, request.databaseId);
    if (cp.error) {
      response::Error(c, kLoadFailed);
      return;
    }
    // The false asks for no error list, so the message is all there is to answer. On success
    // table.Rows holds every filtered row, not just one page, and cp.value has been moved away.
    if (auto failed = ReloadAllRows(userId, {docId, prmtId, ""}, table, std::move(cp.value), request,
                                    {kDeleteFailed, false})) {
      response::Error(c, failed->message);
      return;
    }
    // The client's row list is never used.
    body->IdRow.clear();
    // The kind decides which values of an "id" cell count. For a "kdo" table {"id": {"k": 17}}
    // adds "17"; for another table {"id": {"k": "a1"}} adds "a1", and a 17 there would be skipped.
    const RowIdKind kind = pd.value.SaveTable == "kdo" ? RowIdKind::Integers : RowIdKind::Texts;
    for (size_t i = 0; i < table.Rows.size(); ++i) AppendRowIds(table.Rows.Row(i), kind, body->IdRow);
    // Serialising before a connection is taken means a failure here holds none.
    auto json = global::RecordToJson(*body);
    if (!json) {
      response::ErrorWrongJson(c, {response::WithErrors({json.error()})});
      return;
    }

    // Declared outside the block so that the text outlives the connection, which is released at
    // the closing brace.
    std::string result;
    {
      auto conn = dbpg::NewConnection({}, request.databaseId);
      if (!conn) {
        response::ErrorConnect(c, {response::WithErrors({conn.error()})});
        return;
      }
      if (auto st = common::RunNamed(*conn, "docTableMassDelete", {{"jsparam", *json}}, dbpg::QueryType::Detect); !st) {
        response::ErrorQuery(c, {response::WithMessage(std::string(kQueryFailed)), response::WithErrors({st.error()})});
        return;
      }
      // The function's answer stays plain text here. AnswerTableResult parses it, and text that is
      // no JSON object turns into {docId: null} rather than an error.
      result = conn->Vls(1, 1);
    }
    // The menu takes connections of its own once the delete's is given back.
    AnswerTableResult(c, result, docId, [&]() -> std::optional<std::vector<common::MenuDoc>> {
      auto menu = GetMenuDoc(request.databaseId, "", userId, docId);
      // A menu that fails to build is reported as an empty optional, and its error text goes no
      // further.
      if (!menu.error.empty()) return std::nullopt;
      return std::move(menu.menu);
    });
  };
}

}  // namespace tarvik::doc
