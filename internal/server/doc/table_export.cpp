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
#include "pkg/xlsx/sheet_writer.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongDocument = "Неправильный идентификатор документа";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении файла";
constexpr std::string_view kFileName = "Table.xlsx";
constexpr std::string_view kSheet = "Sheet1";

// A cell of a table row as the sheet takes it: the value of an object cell, texts without
// client mark-up; nothing for a missing or null value, a missing or non-object cell.
global::Status WriteCell(xlsx::SheetWriter& sheet, uint32_t row, uint16_t col, const common::TableRow& cells,
                         const std::string& key) {
  const auto* cell = cells.if_contains(key);
  if (!cell || !cell->is_object()) return {};
  const auto* value = cell->as_object().if_contains("value");
  if (!value) return {};
  switch (value->kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: {
      const std::string_view text = value->as_string();
      // Most texts carry no mark-up: written as they are.
      if (text.find('[') == std::string_view::npos) return sheet.Text(row, col, text);
      return sheet.Text(row, col, global::StrStripBBCode(text));
    }
    case boost::json::kind::bool_: return sheet.Bool(row, col, value->as_bool());
    case boost::json::kind::int64: return sheet.Number(row, col, static_cast<double>(value->as_int64()));
    case boost::json::kind::uint64: return sheet.Number(row, col, static_cast<double>(value->as_uint64()));
    case boost::json::kind::double_: return sheet.Number(row, col, value->as_double());
    default: return sheet.Text(row, col, boost::json::serialize(*value));
  }
}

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

// The workbook file of one export, removed when the export ends, however it ends.
class ExportFile {
public:
  explicit ExportFile(std::string path) : path_(std::move(path)) {}
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  ~ExportFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

void AnswerStoreFailure(httpserver::Context& c, const common::StoredFile& stored, const logging::Logger& log) {
  switch (*stored.failure) {
    case common::StoreFailure::LocalStore:
      log.Error("table export: cannot store the workbook: " + stored.error.Message());
      return c.AbortWithStatus(500);
    // The workbook is stored without an acceptance check, so this cannot happen; answered as a
    // local failure should it ever be.
    case common::StoreFailure::Refused:
      log.Error("table export: the workbook was refused: " + stored.error.Message());
      return c.AbortWithStatus(500);
    case common::StoreFailure::SettingsRead: return response::ErrorQuery(c, {WithErrors({stored.error})});
    case common::StoreFailure::SettingsFormat: return response::ErrorWrongJson(c, {WithErrors({stored.error})});
    case common::StoreFailure::ObjectStore:
      log.Error("table export: cannot open the object storage: " + stored.error.Message());
      return c.AbortWithStatus(500);
    case common::StoreFailure::Upload: return response::Error(c, kSaveFailed, {WithErrors({stored.error})});
  }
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
  if (!stored.ok()) return AnswerStoreFailure(c, stored, log);
  auto id = common::InsertGeneratedFile(*conn, stored.info, kFileName, userId);
  if (!id) return response::ErrorQuery(c, {WithErrors({id.error()})});
  response::Default(c, boost::json::object{{"id", *id}, {"fileName", kFileName}, {"size", stored.info.Size}});
}

}  // namespace

global::Status WriteTableWorkbook(const common::Table& table, const std::string& path, const std::string& tmpDir) {
  const auto fields = ExportedFields(table);
  if (fields.size() > std::numeric_limits<uint16_t>::max()) return global::Error("too many columns for a sheet");
  if (table.Rows.size() >= xlsx::kMaxRows) return global::Error("too many rows for a sheet");
  auto sheet = xlsx::SheetWriter::Create(path, std::string(kSheet), tmpDir);
  if (!sheet) return sheet.error();
  for (size_t j = 0; j < fields.size(); ++j)
    if (auto st = sheet->Text(0, static_cast<uint16_t>(j), global::StrStripBBCode(fields[j]->Label)); !st) return st;
  for (size_t i = 0; i < table.Rows.size(); ++i) {
    const common::TableRow cells = table.Rows.Row(i);
    const auto row = static_cast<uint32_t>(i + 1);
    for (size_t j = 0; j < fields.size(); ++j)
      if (auto st = WriteCell(*sheet, row, static_cast<uint16_t>(j), cells, fields[j]->Key); !st) return st;
  }
  return sheet->Close();
}

httpserver::Handler TableExport(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  const auto& log = program.StructuredLogger();
  return [&config, &validator, &log](httpserver::Context& c) { Serve(c, config, validator, log); };
}

}  // namespace tarvik::doc
