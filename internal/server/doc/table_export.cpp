// The export of a document table: the whole table through engine v1, one sheet of an XLSX
// workbook, stored as a generated file of one day.
//
// libxlsxwriter writes to a file only, so the workbook goes to a file of its own in the
// database's temporary directory (constant-memory mode, rows in order); it is stored from there
// and removed on every way out.
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "internal/server/api/request/request.h"
#include "internal/server/common/generated_file.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/common/table_sheet.h"
#include "internal/server/doc/document_table.h"
#include "internal/server/doc/export_file.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/doc/v1_rows.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/convert.h"
#include "pkg/global/text.h"
#include "pkg/global/uuid.h"
#include "pkg/logging/logging.h"
#include "pkg/xlsx/sheet_writer.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongDocument = "Неправильный идентификатор документа";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kFileName = "Table.xlsx";
constexpr std::string_view kSheet = "Sheet1";

// The header and the rows of a table held in memory, a few at a time.
global::Status WriteRows(const common::Table& table, common::TableSheet& sheet) {
  constexpr size_t kBuffered = 1024;
  if (table.Rows.size() >= xlsx::kMaxRows) return global::Error("too many rows for a sheet");
  if (auto st = sheet.Begin(table); !st) return st;
  for (size_t i = 0; i < table.Rows.size(); ++i) {
    if (auto st = sheet.Add(table.Rows.Row(i)); !st) return st;
    if ((i + 1) % kBuffered == 0)
      if (auto st = sheet.Flush(); !st) return st;
  }
  return sheet.Flush();
}

// Reads the table into the sheet: engine v1 (whatever the configuration's versionTable: the
// export reads tables as v1 does) hands out each row as it converts it, working out only the
// values; the pseudo tables fill the table first. False when the table could not be read or
// the sheet failed, which then says why in sheetFailed.
bool ReadIntoSheet(std::string_view userId, common::Table& table, common::TableSheet& sheet,
                   std::optional<global::Error>& sheetFailed, const TableRequest& request) {
  auto onSheet = [&](global::Status st) {
    if (!st) sheetFailed = st.error();
    return st;
  };
  if (table.IdPrmt == kDocumentFlow || table.IdPrmt == kRelatedDocuments) {
    if (!GetTable(userId, table, "", true, request)) return false;
    return onSheet(WriteRows(table, sheet)).ok();
  }
  ValuesOut values{[&](const common::TableRow& row) { return onSheet(sheet.Add(row)); },
                   [&] { sheet.Discard(); },
                   [&] { return onSheet(sheet.Flush()); }};
  auto begin = [&](const common::Table& t) { return onSheet(sheet.Begin(t)); };
  return StreamTableRows(userId, {table.IdObj, global::ToInt64(table.IdPrmt), ""}, table, begin, values, request).ok();
}

void Serve(httpserver::Context& c, const settings::Config& config, const models::Validator& validator,
           const logging::Logger& log) {
  const std::string userId = api::request::UserId(c);
  const std::string docId = c.Param("idDoc");
  if (!validator.Var(docId, "required,uuid")) return response::ErrorWrongParams(c, kWrongDocument);
  auto decoded = common::DecodeTable(c.Body());
  if (decoded.error) return response::ErrorWrongJson(c);
  common::Table& table = decoded.value;
  table.IdObj = docId;
  table.IdPrmt = c.Param("idTable");
  const std::string databaseId = config.GetDatabaseId(c.Host());

  const std::string tmpDir = config.EnsureTempDir(databaseId);
  ExportFile file(tmpDir + "/export-" + global::NewUUID() + ".xlsx");
  common::TableSheet sheet(file.Path(), std::string(kSheet), tmpDir);
  std::optional<global::Error> sheetFailed;
  const bool read = ReadIntoSheet(userId, table, sheet, sheetFailed, {databaseId, c.StopToken()});
  if (!read && !sheetFailed) return response::Error(c, kLoadFailed);

  auto conn = api::request::Connect(c, config);
  if (!conn) return;
  if (!sheetFailed)
    if (auto st = fiber::RunBlocking([&] { return sheet.Close(); }); !st) sheetFailed = st.error();
  if (sheetFailed) {
    log.Error("table export: cannot write the workbook: " + sheetFailed->Message());
    return c.AbortWithStatus(500);
  }
  std::ifstream content(file.Path(), std::ios::binary);
  if (!content.is_open()) {
    log.Error("table export: cannot open the workbook " + file.Path());
    return c.AbortWithStatus(500);
  }
  auto stored = common::StoreGeneratedFile(databaseId, c.StopToken(), content, kFileName, common::NamedFirstCell(*conn));
  if (!stored.ok()) return AnswerStoreFailure(c, stored, log, "table export");
  auto id = common::InsertGeneratedFile(*conn, stored.info, kFileName, userId);
  if (!id) return response::ErrorQuery(c, {WithErrors({id.error()})});
  response::Default(c, boost::json::object{{"id", *id}, {"fileName", kFileName}, {"size", stored.info.Size}});
}

}  // namespace

global::Status WriteTableWorkbook(const common::Table& table, const std::string& path, const std::string& tmpDir,
                                  const common::SheetOptions& options) {
  common::TableSheet sheet(path, std::string(kSheet), tmpDir, options);
  if (auto st = WriteRows(table, sheet); !st) return st;
  return sheet.Close();
}

httpserver::Handler TableExport(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  const auto& log = program.StructuredLogger();
  return [&config, &validator, &log](httpserver::Context& c) { Serve(c, config, validator, log); };
}

}  // namespace tarvik::doc
