// The mass change of one column of a document table.

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/doc/mass_change.h"
#include "internal/server/doc/mass_change_rows.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/doc/table_mass.h"
#include "internal/server/doc/table_mass_result.h"
#include "internal/server/doc/table_reload.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kChangeFailed = "Ошибка при массовом изменении";
constexpr std::string_view kSaveFailed = "Возникла ошибка при загрузке таблицы";

}  // namespace

httpserver::Handler ApplyMassChange(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto change = DecodeMassChange(c.Body());
    if (!change) {
      response::ErrorWrongJson(c, {WithErrors({change.error()})});
      return;
    }
    change->UserId = userId;
    common::Table table = FilteredTable(*change, change->IdObj, change->IdPrmt);
    const TableRequest request{config.GetDatabaseId(c.Host()), c.StopToken()};
    const int64_t tableId = global::ToInt64(change->IdPrmt);
    // A configuration that cannot be read is the empty one: engine v1.
    auto cp = GetParamCP(tableId, request.databaseId);
    // The row id of the key is the changed column, handed to the column edit check.
    if (auto failed = ReloadAllRows(userId, {change->IdObj, tableId, change->IdCol}, table, std::move(cp.value),
                                    request, {kChangeFailed, true})) {
      response::Error(c, failed->message, {WithErrors(std::move(failed->errors))});
      return;
    }
    // With no row loaded the client's row list goes as it came.
    if (!table.Rows.empty()) change->IdRow = ChosenRows(table, *change);
    auto json = global::RecordToJson(*change);
    if (!json) {
      response::ErrorWrongJson(c, {WithErrors({json.error()})});
      return;
    }
    auto conn = dbpg::NewConnection({}, request.databaseId);
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    if (auto st = common::RunNamed(*conn, "doc SaveParametrs", {{"jsonParam", *json}}, dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {response::WithMessage(std::string(kSaveFailed)), WithErrors({st.error()})});
      return;
    }
    AnswerTableResult(c, conn->Vls(1, 1), change->IdObj);
  };
}

}  // namespace tarvik::doc
