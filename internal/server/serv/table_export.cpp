// The export of a service table: every row the user's filters let through, one sheet of an XLSX
// workbook (texts that read as numbers written as numbers), stored as a generated file of one day.
//
// The engines hand the whole table back at once; the workbook goes to a file of its own in the
// database's temporary directory (constant-memory mode) and is removed on every way out.

#include <fstream>

#include "internal/server/api/request/request.h"
#include "internal/server/common/generated_file.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/doc/export_file.h"
#include "internal/server/doc/resave.h"
#include "internal/server/doc/table_changes_common.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/table_operations.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/convert.h"
#include "pkg/global/uuid.h"
#include "pkg/logging/logging.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongService = "Неправильный идентификатор сервиса";
constexpr std::string_view kWrongTable = "Неправильный идентификатор таблицы";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kFileName = "Table.xlsx";

// Checks the ids, reads all rows, writes the workbook, stores its content and then records it.
// Each step returns its own answer on failure, so nothing is recorded unless the content was
// stored.
void Serve(httpserver::Context& c, common::IProgram& program, const models::Validator& validator,
           const logging::Logger& log, const TableEngine& engine) {
  const std::string userId = api::request::UserId(c);
  const std::string servId = c.Param("idServ");
  const std::string tableId = c.Param("idTable");
  if (!validator.Var(servId, "required,numeric")) return response::ErrorWrongParams(c, kWrongService);
  if (!validator.Var(tableId, "required,numeric")) return response::ErrorWrongParams(c, kWrongTable);
  auto decoded = common::DecodeTable(c.Body());
  if (decoded.error) return response::ErrorWrongJson(c, {WithErrors({*decoded.error})});
  common::Table& table = decoded.value;
  // The ids of the path replace those in the body.
  table.IdObj = servId;
  table.IdPrmt = tableId;
  // The organisation of the query wins when it is given; otherwise the one from the body stands.
  if (std::string org = c.Query("idOrg"); !org.empty()) table.IdOrg = std::move(org);
  const auto& config = program.Config();
  const TableCall call{config.GetDatabaseId(c.Host()), c.StopToken()};

  auto cp = GetParamCP(global::ToInt64(tableId), call.databaseId);
  if (cp.error) return response::Error(c, kLoadFailed);
  if (auto st = ReadAllRows(userId, table, std::move(cp.value), call, engine); !st) {
    // An error that carries a message meant for the user is shown with that text; any other gets
    // the general one, without its cause.
    const std::string* message = doc::UserMessage(st.error());
    return response::Error(c, message ? std::string_view(*message) : kLoadFailed);
  }

  const std::string tmpDir = config.EnsureTempDir(call.databaseId);
  // A fresh UUID in the name keeps exports running at the same time from writing to one file.
  doc::ExportFile file(tmpDir + "/export-" + global::NewUUID() + ".xlsx");
  // Writing the workbook is slow file work, so it goes through RunBlocking. The lambda captures
  // locals by reference, which holds because its status is awaited here.
  if (auto st = fiber::RunBlocking([&] {
        return doc::WriteTableWorkbook(table, file.Path(), tmpDir, {.numbersFromTexts = true});
      });
      !st) {
    // The cause goes to the log only; the client gets a bare 500.
    log.Error("service table export: cannot write the workbook: " + st.error().Message());
    return c.AbortWithStatus(500);
  }
  // The connection is taken after the workbook is written, so none is held by this function during
  // the reading or the writing.
  auto conns = doc::TakeConnections(c, program, 1);
  if (!conns) return;
  dbpg::Conn& conn = conns->front();
  // The stream is declared after file, and locals are destroyed in reverse order, so it is closed
  // before the workbook is removed.
  std::ifstream content(file.Path(), std::ios::binary);
  if (!content.is_open()) {
    log.Error("service table export: cannot open the workbook " + file.Path());
    return c.AbortWithStatus(500);
  }
  auto stored = common::StoreGeneratedFile(call.databaseId, c.StopToken(), content, kFileName,
                                           common::NamedFirstCell(conn));
  if (!stored.ok()) return doc::AnswerStoreFailure(c, stored, log, "service table export");
  // The record is built from stored.info, which exists only after the content was stored, so this
  // order is fixed.
  auto id = common::InsertGeneratedFile(conn, stored.info, kFileName, userId);
  if (!id) return response::ErrorQuery(c, {WithErrors({id.error()})});
  // The size is the one reported by the storing step, and the name is the fixed one, not that of
  // the temporary file.
  auto json = global::RecordToJson(TableExportResult{*id, std::string(kFileName), stored.info.Size});
  if (!json) return response::ErrorQuery(c, {WithErrors({json.error()})});
  // The result is already JSON text, so it is passed raw; encoded again, it would arrive as a
  // quoted string.
  response::Default(c, std::nullopt, {response::WithRawResult(std::move(*json))});
}

}  // namespace

const global::JsonRecord<TableExportResult>& TableExportResult::JsonFields() {
  using S = TableExportResult;
  // The record is built once, on the first call, and the same one is returned by reference
  // afterwards.
  static const global::JsonRecord<S> r("TableExportResult",
                                       {{"id", &S::Id}, {"fileName", &S::FileName}, {"size", &S::Size}});
  return r;
}

httpserver::Handler TableExport(common::IProgram& program) { return TableExport(program, getTable); }

httpserver::Handler TableExport(common::IProgram& program, TableEngine engine) {
  const auto& validator = program.Validate();
  const auto& log = program.StructuredLogger();
  // The handler owns the engine but holds the program, validator and logger by reference, so these
  // must outlive it.
  return [&program, &validator, &log, engine = std::move(engine)](httpserver::Context& c) {
    Serve(c, program, validator, log, engine);
  };
}

}  // namespace tarvik::serv
