/*
 * Serves one table of a document: the handler checks the document id, decodes the body into a
 * Table, reads the table's configuration and lets VersionTable choose engine v2 or the GetTable
 * here, which covers the pseudo tables and engine v1. Either way the same Table is filled in
 * place, and AnswerTable then writes it out. A failure at one step is answered there and ends the
 * request.
 */
#include "internal/server/doc/document_table.h"

#include "internal/server/common/table_v2.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/httpserver/context.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kWrongDocument = "Неправильный идентификатор документа";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kUserMessage = "P0001";

}  // namespace

global::Status GetTable(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                        const TableRequest& request) {
  // The id is compared as text before it is converted, since the pseudo ids are no numbers.
  // extraWhere and all reach engine v1 alone.
  if (table.IdPrmt == kDocumentFlow) return GetDocumentFlowRows({table.IdObj, 0, ""}, table, request);
  if (table.IdPrmt == kRelatedDocuments) return GetRelatedDocumentsRows(userId, {table.IdObj, 0, ""}, table, request);
  return GetTableRows(userId, {table.IdObj, global::ToInt64(table.IdPrmt), ""}, table, extraWhere, all, request);
}

httpserver::Handler GetDocumentTable(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
    const std::string docId = c.Param("idDoc");
    if (!validator.Var(docId, "required,uuid")) {
      response::SendErrWrongParams(c, kWrongDocument);
      return;
    }
    const std::string tableId = c.Param("idTable");
    auto decoded = common::DecodeTable(c.Body());
    if (decoded.error) {
      response::SendErrWrongJson(c);
      return;
    }
    common::Table& table = decoded.value;
    // The ids of the path replace whatever the body held, and must be set before the engine runs:
    // GetTable picks its source by them.
    table.IdObj = docId;
    table.IdPrmt = tableId;
    const TableRequest request{config.GetDatabaseId(c.Host()), c.StopToken()};
    // The configuration is read on a connection of its own, given back before the engine takes
    // its lease.
    auto stored = GetParamCP(global::ToInt64(tableId), request.databaseId);
    if (stored.error) {
      response::SendErr(c, kLoadFailed);
      return;
    }
    // Kept in a local because the v2 call moves stored.value away, while the choice is needed
    // again for the error.
    const bool v2 = stored.value.VersionTable == 2;
    const auto st = v2 ? common::GetTable(common::kOwnerDoc, userId, table, "", false,
                                          {request.databaseId, request.stop}, std::move(stored.value))
                       : GetTable(userId, table, "", false, request);
    if (!st) {
      // Engine v2 shows a message the database raised for the user as it stands.
      const auto* db = v2 ? st.error().Db() : nullptr;
      response::SendErr(c, db && db->sqlstate == kUserMessage ? std::string_view(db->message) : kLoadFailed);
      return;
    }
    AnswerTable(c, table);
  };
}

void AnswerTable(httpserver::Context& c, const common::Table& table) {
  // Serialized whole before anything is answered, so a table that fails halfway can still end in
  // an error answer.
  std::string json;
  if (auto st = common::AppendTable(json, table); !st) {
    response::SendErr(c, kLoadFailed);
    return;
  }
  response::Default(c, std::nullopt, {response::WithRawResult(std::move(json))});
}

}  // namespace tarvik::doc
