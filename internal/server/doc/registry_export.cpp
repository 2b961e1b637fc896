// The registry export: with the class's export button shown, every matching row of the registry
// (getRegistry with all rows, the posted filters and sort) streamed into one sheet; otherwise the
// columns and rows the client posted, as they came. The workbook goes to a file of its own in the
// database's temporary directory, written on the blocking pool a chunk of rows at a time, then is
// stored as a generated file of one day and recorded in linked_files.
//
// Connections: the export-button text runs on a connection given back before getRegistry takes
// its lease, the file-store settings and the linked_files row on one taken after it; all of them
// follow the request's cancellation.

#include <fstream>

#include "internal/server/api/request/record.h"
#include "internal/server/common/generated_file.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/doc/export_file.h"
#include "internal/server/doc/registry.h"
#include "internal/server/doc/registry_columns.h"
#include "internal/server/common/table_sheet.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/json.h"
#include "pkg/global/uuid.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongClass = "Неправильный идентификатор класса";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке реестра";
constexpr std::string_view kExportTitle = "реестр - кнопка экспорта";
constexpr std::string_view kFileName = "Table.xlsx";
constexpr std::string_view kWhat = "registry export";

// Rows handed to the blocking pool at a time.
constexpr size_t kChunk = 1000;

// The posted page state with its "fields" and "items" as they came (lists, or absent), which the
// page route does not read.
global::Expected<Registry> DecodePosted(std::string_view body) {
  auto registry = DecodeRegistry(body);
  if (!registry) return registry;
  auto parsed = global::ParseJson(body);
  if (!parsed) return parsed.error();
  if (const auto* fields = parsed->as_object().if_contains("fields"); fields && !fields->is_null()) {
    if (!fields->is_array()) return global::Error("fields: a list of columns is expected");
    for (const auto& f : fields->get_array()) {
      common::TableField field;
      if (auto problem = global::ReadRecord(f, field)) return *problem;
      registry->Fields.push_back(std::move(field));
    }
  }
  const auto* items = parsed->as_object().if_contains("items");
  if (!items || items->is_null()) return registry;
  if (!items->is_array()) return global::Error("items: a list of rows is expected");
  for (const auto& row : items->get_array()) {
    if (!row.is_object()) return global::Error("items: a row is an object");
    if (auto st = registry->Rows.Add(row.get_object()); !st) return st.error();
  }
  return registry;
}

// The sheet of one export, fed by getRegistry (fields first, then rows) or by the posted record.
// A failure of the sheet itself is kept apart from the registry's, since it answers otherwise.
class SheetSink : public RegistryRowSink {
public:
  SheetSink(std::string path, std::string tmpDir) : sheet_(std::move(path), "Sheet1", std::move(tmpDir)) {}

  global::Status Fields(const std::vector<common::TableField>& fields) override {
    common::Table columns;
    columns.Fields = fields;
    begun_ = true;
    return Keep(fiber::RunBlocking([&] { return sheet_.Begin(columns); }));
  }

  global::Status Row(const common::TableRow& row) override {
    if (auto st = Keep(sheet_.Add(row)); !st) return st;
    return ++buffered_ >= kChunk ? Flush() : global::Status{};
  }

  global::Status Finish() {
    if (!begun_)
      if (auto st = Fields({}); !st) return st;
    return Keep(fiber::RunBlocking([&] { return sheet_.Close(); }));
  }

  const std::optional<global::Error>& SheetError() const { return error_; }

private:
  global::Status Flush() {
    buffered_ = 0;
    return Keep(fiber::RunBlocking([&] { return sheet_.Flush(); }));
  }
  global::Status Keep(global::Status st) {
    if (!st && !error_) error_ = st.error();
    return st;
  }

  common::TableSheet sheet_;
  bool begun_ = false;
  size_t buffered_ = 0;
  std::optional<global::Error> error_;
};

// Whether the class's export button is shown: row 1, column 1 of its text is true. nullopt:
// answered (no connection, the text failed).
std::optional<bool> ExportAllowed(httpserver::Context& c, const std::string& databaseId, int64_t classId) {
  auto conn = dbpg::NewConnection(c.StopToken(), databaseId);
  if (!conn) {
    response::ErrorConnect(c);
    return std::nullopt;
  }
  dbpg::GetSql(*conn, kExportTitle);
  conn->SetParam("id_cls", classId);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return std::nullopt;
  }
  return conn->Vlb(1, 1);
}

void Serve(httpserver::Context& c, const settings::Config& config, const logging::Logger& log) {
  const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
  const auto classId = ParseClassId(c);
  if (!classId) return response::ErrorWrongParams(c, kWrongClass);
  auto registry = DecodePosted(c.Body());
  if (!registry) return response::ErrorWrongJson(c, {WithErrors({registry.error()})});
  const std::string databaseId = config.GetDatabaseId(c.Host());
  const auto allowed = ExportAllowed(c, databaseId, *classId);
  if (!allowed) return;

  const std::string tmpDir = config.EnsureTempDir(databaseId);
  ExportFile file(tmpDir + "/export-" + global::NewUUID() + ".xlsx");
  SheetSink sheet(file.Path(), tmpDir);
  auto sheetFailed = [&] {
    log.Error(std::string(kWhat) + ": cannot write the workbook: " + sheet.SheetError()->Message());
    c.AbortWithStatus(500);
  };
  if (*allowed) {
    registry->Rows.Clear();
    auto st = getRegistry(userId, *classId, *registry, true, c.StopToken(), databaseId, &sheet);
    if (sheet.SheetError()) return sheetFailed();
    if (!st) return response::Error(c, kLoadFailed, {WithErrors({st.error()})});
  } else {
    // The client's own page, as posted.
    if (auto st = sheet.Fields(registry->Fields); st)
      for (size_t i = 0; i < registry->Rows.size() && st; ++i) st = sheet.Row(registry->Rows.Row(i));
    if (sheet.SheetError()) return sheetFailed();
  }
  if (!sheet.Finish()) return sheetFailed();

  std::ifstream content(file.Path(), std::ios::binary);
  if (!content.is_open()) {
    log.Error(std::string(kWhat) + ": cannot open the workbook " + file.Path());
    return c.AbortWithStatus(500);
  }
  auto conn = dbpg::NewConnection(c.StopToken(), databaseId);
  if (!conn) return response::ErrorConnect(c);
  auto stored = common::StoreGeneratedFile(databaseId, c.StopToken(), content, kFileName, common::NamedFirstCell(*conn));
  if (!stored.ok()) return AnswerStoreFailure(c, stored, log, kWhat);
  auto id = common::InsertGeneratedFile(*conn, stored.info, kFileName, userId);
  if (!id) return response::ErrorQuery(c, {WithErrors({id.error()})});
  api::request::AnswerRecord(c, RegistryExportResult{*id, std::string(kFileName), stored.info.Size});
}

}  // namespace

const global::JsonRecord<RegistryExportResult>& RegistryExportResult::JsonFields() {
  static const global::JsonRecord<RegistryExportResult> r("RegistryExportResult",
                                                          {
                                                              {"id", &RegistryExportResult::Id},
                                                              {"fileName", &RegistryExportResult::FileName},
                                                              {"size", &RegistryExportResult::Size},
                                                          });
  return r;
}

httpserver::Handler RegistryExport(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& log = program.StructuredLogger();
  return [&config, &log](httpserver::Context& c) { Serve(c, config, log); };
}

}  // namespace tarvik::doc
