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
#include "internal/server/doc/document_table.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/text.h"
#include "pkg/global/uuid.h"
#include "pkg/logging/logging.h"
#include "internal/server/doc/export_file.h"
#include "internal/server/doc/table_sheet.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongDocument = "Неправильный идентификатор документа";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kFileName = "Table.xlsx";

// The fields that become columns: all but those whose idprmt the table lists as hidden.
std::vector<const common::TableField*> ExportedFields(const common::Table& table) {
  std::set<std::string_view> hidden;
  if (table.HiddenFields)
    for (const auto& id : *table.HiddenFields) hidden.insert(id);
  std::vector<const common::TableField*> out;
  for (const auto& f : table.Fields)
    if (!hidden.contains(f.IdPrmt)) out.push_back(&f);
  return out;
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

  // Engine v1 whatever the configuration's versionTable: the export reads tables as v1 does.
  if (auto st = GetTable(userId, table, "", true, {databaseId, c.StopToken()}); !st)
    return response::Error(c, kLoadFailed);

  auto conn = api::request::Connect(c, config);
  if (!conn) return;
  const std::string tmpDir = config.EnsureTempDir(databaseId);
  ExportFile file(tmpDir + "/export-" + global::NewUUID() + ".xlsx");
  if (auto st = fiber::RunBlocking([&] { return WriteTableWorkbook(table, file.Path(), tmpDir); }); !st) {
    log.Error("table export: cannot write the workbook: " + st.error().Message());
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

global::Status WriteTableWorkbook(const common::Table& table, const std::string& path, const std::string& tmpDir) {
  const auto fields = ExportedFields(table);
  if (table.Rows.size() >= xlsx::kMaxRows) return global::Error("too many rows for a sheet");
  auto sheet = TableSheet::Create(path, tmpDir, fields);
  if (!sheet) return sheet.error();
  for (size_t i = 0; i < table.Rows.size(); ++i)
    if (auto st = sheet->Add(table.Rows.Row(i)); !st) return st;
  return sheet->Close();
}

httpserver::Handler TableExport(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  const auto& log = program.StructuredLogger();
  return [&config, &validator, &log](httpserver::Context& c) { Serve(c, config, validator, log); };
}

}  // namespace tarvik::doc
