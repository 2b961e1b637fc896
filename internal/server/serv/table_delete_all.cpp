// Deleting every row of a service table that the user sees.

#include "internal/server/serv/service_ids.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/doc/table_reload.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/table_operations.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

// The general message for failures before the delete query is sent. Where a cause is known, it
// goes into the errors list beside it.
constexpr std::string_view kDeleteFailed = "Возникла ошибка при удалении";
constexpr std::string_view kQueryFailed = "Возникла ошибка при загрузке таблицы";

}  // namespace

// One record serves both directions: it decodes the client's body and later encodes the same
// object as the parameter of the delete query. Fields marked with o are left out when empty, while
// filter and customFilter are written even when empty.
const global::JsonRecord<TableDeleteAllRowsRequest>& TableDeleteAllRowsRequest::JsonFields() {
  using S = TableDeleteAllRowsRequest;
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<S> r("TableDeleteAllRowsRequest", {
                                                                        {"id_serv", &S::IdServ, o},
                                                                        {"id_org", &S::IdOrg, o},
                                                                        {"id_param", &S::IdPrmt, o},
                                                                        {"filter", &S::Filter},
                                                                        {"customFilter", &S::CustomFilter},
                                                                        {"id_row", &S::IdRow, o},
                                                                        {"userId", &S::UserId, o},
                                                                    });
  return r;
}

httpserver::Handler TableDeleteAllRows(common::IProgram& program) { return TableDeleteAllRows(program, getTable); }

// The engine is a parameter so that a caller can supply another one than getTable. It moves into
// the returned handler, but program and its validator are held by reference and must outlive that
// handler.
httpserver::Handler TableDeleteAllRows(common::IProgram& program, TableEngine engine) {
  const auto& validator = program.Validate();
  return [&program, &validator, engine = std::move(engine)](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string servId = c.Param("idServ");
    const std::string tableId = c.Param("idTable");
    for (const std::string* id : {&servId, &tableId})
      if (auto st = validator.Var(*id, "required,numeric"); !st)
        return response::ErrorWrongParams(c, response::kMsgWrongParams, {WithErrors({st.error()})});
    const std::string orgId = c.Query("idOrg");
    if (auto st = validator.Var(orgId, "required,uuid"); !st)
      return response::ErrorWrongParams(c, kWrongOrgId, {WithErrors({st.error()})});
    // The same body is read twice, once for the request's keys and once for the filters shown. If
    // both readings fail, the error of the first is the one answered.
    auto body = global::DecodeRecordStrict<TableDeleteAllRowsRequest>(c.Body());
    auto shown = global::DecodeRecordStrict<doc::ShownFilters>(c.Body());
    if (!body || !shown) return response::ErrorWrongJson(c, {WithErrors({body ? shown.error() : body.error()})});
    // The path, the query and the user of the request overwrite whatever the body held under these
    // keys. This has to stay after the decoding, or the client's own values would reach the
    // database.
    body->IdServ = servId;
    body->IdPrmt = tableId;
    body->IdOrg = orgId;
    body->UserId = userId;

    common::Table table;
    table.IdObj = servId;
    table.IdPrmt = tableId;
    table.IdOrg = orgId;
    // The filters are copied, not moved, because body is encoded again for the delete query below.
    table.Filter = body->Filter;
    table.CustomFilter = body->CustomFilter;
    // The filters shown reach the engine; the database gets the keys of the request alone.
    shown->MoveTo(table);
    const TableCall call{program.Config().GetDatabaseId(c.Host()), c.StopToken()};
    auto cp = GetParamCP(global::ToInt64(tableId), call.databaseId);
    if (cp.error) return response::Error(c, kDeleteFailed, {WithErrors({*cp.error})});
    // The services' own engine reads no column filters: rows they would hide must not go.
    if (cp.value.VersionTable != 2 && !table.ColumnFilter.empty()) return response::Error(c, kDeleteFailed);
    // The configuration is moved away here, so the version check must come before this call. After
    // it, cp.value is not to be read.
    if (auto st = ReadAllRows(userId, table, std::move(cp.value), call, engine); !st) {
      return response::Error(c, kDeleteFailed, {WithErrors({st.error()})});
    }
    // The client's row list is never used: what goes is what the user sees.
    body->IdRow.clear();
    // The ids of each row read are appended in turn to the list just cleared, as texts. With no
    // rows the list stays empty, and id_row is then left out of the encoded request.
    for (size_t i = 0; i < table.Rows.size(); ++i)
      doc::AppendRowIds(table.Rows.Row(i), doc::RowIdKind::Texts, body->IdRow);
    auto json = global::RecordToJson(*body);
    if (!json) return response::ErrorWrongJson(c, {WithErrors({json.error()})});

    // The connection is taken only now, after the rows are read, so this handler holds none while
    // the engine takes its own.
    auto conns = doc::TakeConnections(c, program, 1);
    if (!conns) return;
    dbpg::Conn& conn = conns->front();
    if (auto st = common::RunNamed(conn, "docTableMassDelete", {{"jsparam", *json}}, dbpg::QueryType::Detect); !st)
      return response::ErrorQuery(c, {response::WithMessage(std::string(kQueryFailed)), WithErrors({st.error()})});
    boost::json::object result = common::DecodeResultObject(doc::FirstCellText(conn));
    // The query can succeed and still report a refusal: an "error" key in its result turns the
    // answer into an error.
    if (const auto* error = result.if_contains("error"))
      return response::Error(c, common::ControlText(*error));
    // The result is wrapped under the service id, so for service 12 the answer is {"12": {...}}.
    response::Default(c, boost::json::object{{servId, std::move(result)}});
  };
}

}  // namespace tarvik::serv
