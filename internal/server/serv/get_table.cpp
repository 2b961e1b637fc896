/*
 * Answers a request for one table of a service. The handler checks both path ids, decodes the body
 * into a Table, overrides its identity from the path and the query, and lets the stored
 * configuration choose the engine that fills this same Table in place. Each failed step answers
 * and returns at once, so a request gets a single answer.
 */
#include "internal/server/serv/get_table.h"

#include "internal/server/common/table_v2.h"
#include "internal/server/doc/document_table.h"
#include "internal/server/doc/resave.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/table_answer.h"
#include "pkg/global/convert.h"
#include "pkg/httpserver/context.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kWrongService = "Неправильный идентификатор сервиса";
constexpr std::string_view kWrongTable = "Неправильный идентификатор таблицы";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";

}  // namespace

httpserver::Handler GetTable(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  // Both are captured by reference, so the program must outlive the handler.
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
    const std::string servId = c.Param("idServ");
    if (!validator.Var(servId, "required,numeric")) {
      response::SendErrWrongParams(c, kWrongService);
      return;
    }
    const std::string tableId = c.Param("idTable");
    if (!validator.Var(tableId, "required,numeric")) {
      response::SendErrWrongParams(c, kWrongTable);
      return;
    }
    const std::string orgId = c.Query("idOrg");
    const std::string unique = c.Query("unique");
    auto decoded = common::DecodeTable(c.Body());
    if (decoded.error) {
      response::SendErrWrongJson(c);
      return;
    }
    common::Table& table = decoded.value;
    // The path's ids replace those in the body unconditionally; organisation and unique are taken
    // from the query only when given, else the body's stay.
    table.IdObj = servId;
    table.IdPrmt = tableId;
    if (!orgId.empty()) table.IdOrg = orgId;
    if (!unique.empty()) table.Unique = unique;
    const doc::TableRequest request{config.GetDatabaseId(c.Host()), c.StopToken()};
    // The configuration is read on a connection of its own, given back before an engine takes
    // its lease.
    auto stored = GetParamCP(global::ToInt64(tableId), common::ConnSource(request.databaseId));
    if (stored.error) {
      response::SendErr(c, kLoadFailed);
      return;
    }
    // Only the v2 engine is handed the configuration already read; any version but 2 goes to the
    // service engine without it.
    const auto st = stored.value.VersionTable == 2
                        ? common::GetTable(common::kOwnerServ, userId, table, "", false,
                                           {request.databaseId, request.stop}, std::move(stored.value))
                        : GetServTable(userId, table, "", false, request);
    if (!st) {
      // A null message means the error was not raised for the user, so the general text is sent in
      // place of its details.
      const auto* message = doc::UserMessage(st.error());
      response::SendErr(c, message ? std::string_view(*message) : kLoadFailed);
      return;
    }
    doc::AnswerTable(c, table);
  };
}

}  // namespace tarvik::serv
