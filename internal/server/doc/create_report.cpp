#include "internal/server/doc/create_report.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "internal/server/common/generated_file.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/report_form.h"
#include "internal/server/doc/report_output.h"
#include "internal/server/doc/report_program.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/text.h"
#include "pkg/httpserver/context.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongDocId = "Неправильный идентификатор документа";
constexpr std::string_view kWrongIdParam = "Предоставлен неправильный параметр id_prmt";
constexpr std::string_view kNoProgram = "Возникла ошибка при получении пути до исполняемого файла отчётника";
constexpr std::string_view kNoData = "Возникла ошибка при получение данных";
constexpr std::string_view kNoBase = "Возникла ошибка при определении имени базы данных";
constexpr std::string_view kRunFailed = "Возникла ошибка при запуске отчетника";
constexpr std::string_view kNoOutput = "Возникла ошибка. Файл отчета не существует по пути ";
constexpr std::string_view kOpenFailed = "Ошибка при открытии файла";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении файла";

void Answer(httpserver::Context& c, const ReportStepFailure& f) {
  response::Options opts{WithErrors(f.errors)};
  if (f.answer == ReportStepFailure::Answer::Error) return response::Error(c, f.message, opts);
  if (!f.message.empty()) opts.push_back(response::WithMessage(f.message));
  response::ErrorQuery(c, opts);
}

// The request up to the database's part: document id, body, parameter id, report program.
// Answers its failures itself.
struct Posted {
  std::string docId;
  CreateReportPayload payload;
  int64_t idParam = 0;
  std::string program;
};

std::optional<Posted> ReadRequest(httpserver::Context& c, const settings::Config& config) {
  Posted p;
  p.docId = c.Param("idDoc");
  if (!global::IsValidUUID(p.docId)) {
    response::ErrorWrongParams(c, kWrongDocId);
    return std::nullopt;
  }
  auto decoded = global::DecodeRecord<CreateReportPayload>(c.Body(), global::KeyMatch::ExactThenIgnoreCase);
  if (!decoded.ok()) {
    response::ErrorWrongJson(c, {WithErrors({*decoded.error})});
    return std::nullopt;
  }
  p.payload = std::move(decoded.value);
  if (global::ParseInt64(p.payload.IdParam, p.idParam) != std::errc()) {
    response::ErrorWrongParams(c, kWrongIdParam);
    return std::nullopt;
  }
  // Not told to the client: the error names the server's paths.
  auto program = FindReportProgram(config.Opts().Paths.Report);
  if (!program) {
    response::Error(c, kNoProgram);
    return std::nullopt;
  }
  p.program = std::move(*program);
  return p;
}

// Step 16's answers.
void AnswerStoreFailure(httpserver::Context& c, const common::StoredFile& stored) {
  switch (*stored.failure) {
    case common::StoreFailure::LocalStore: return c.AbortWithStatus(500);
    // The report is stored without an acceptance check, so this cannot happen; answered as a
    // local failure should it ever be.
    case common::StoreFailure::Refused: return c.AbortWithStatus(500);
    case common::StoreFailure::SettingsRead: return response::ErrorQuery(c, {WithErrors({stored.error})});
    case common::StoreFailure::SettingsFormat: return response::ErrorWrongJson(c, {WithErrors({stored.error})});
    case common::StoreFailure::ObjectStore:
      return response::Error(c, stored.error.Message(), {WithErrors({stored.error})});
    case common::StoreFailure::Upload: return response::Error(c, kSaveFailed, {WithErrors({stored.error})});
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Serve(httpserver::Context& c, const settings::Config& config) {
  const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
  auto posted = ReadRequest(c, config);
  if (!posted) return;

  ReportRequest request;
  request.docId = posted->docId;
  request.idParam = posted->idParam;
  request.format = posted->payload.Format;
  if (global::IsValidUUID(posted->payload.IdMenu)) request.idMenu = posted->payload.IdMenu;
  request.idRow = posted->payload.IdRow;
  request.idCol = posted->payload.IdCol;

  // Connections are taken without the request's stop: the database steps run to their end.
  const std::string databaseId = config.GetDatabaseId(c.Host());
  auto object = GetParamOBJ(request.docId, databaseId);
  if (!object.ok()) return response::Error(c, kNoData);
  request.object = std::move(object.value);

  ReportForm form;
  {
    auto conn = dbpg::NewConnection({}, databaseId);
    if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});
    auto failed = ResolveReportForm(*conn, request, form);
    if (form.download) c.SetHeader(kDownloadHeader, *form.download);
    if (failed) return Answer(c, *failed);
  }  // not held while the report program runs, which may take minutes

  auto entry = config.SomeDatabase([&](const settings::Database& db) { return db.Id == databaseId; });
  if (!entry || entry->Base.empty()) return response::Error(c, kNoBase);

  // The uploads directory is made sure of by the store.
  auto dir = ReportDir::Make(config.EnsureTempDir(databaseId));
  if (!dir) return response::Error(c, kRunFailed, {WithErrors({dir.error()})});
  const std::string output = dir->Path() + "/" + ReportFileElement(form.fileName, form.format);
  const std::vector<std::string> args{form.form, form.docArg, output,      entry->Base,
                                      userId,    form.orgId,  entry->Host, std::to_string(entry->Port)};
  // A client that has gone stops the program; nothing is stored for it.
  if (auto st = RunReportProgram(posted->program, args, c.StopToken()); !st)
    return response::Error(c, kRunFailed, {WithErrors({st.error()})});
  if (c.StopToken().stop_requested()) return;

  if (!IsRegularFile(output)) return response::Error(c, std::string(kNoOutput) + output);
  std::ifstream content(output, std::ios::binary);
  if (!content.is_open()) return response::Error(c, kOpenFailed);

  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});
  auto stored =
      common::StoreGeneratedFile(databaseId, c.StopToken(), content, form.fileName, common::NamedFirstCell(*conn));
  if (!stored.ok()) return AnswerStoreFailure(c, stored);
  auto id = common::InsertGeneratedFile(*conn, stored.info, form.fileName, userId);
  if (!id) return response::ErrorQuery(c, {WithErrors({id.error()})});
  response::Default(c, CreateReportResult{*id, form.fileName, stored.info.Size}.ToJson());
}

}  // namespace

const global::JsonRecord<CreateReportPayload>& CreateReportPayload::JsonFields() {
  using P = CreateReportPayload;
  static const global::JsonRecord<P> r("CreateReportPayload", {{"idParam", &P::IdParam},
                                                               {"idRow", &P::IdRow},
                                                               {"idCol", &P::IdCol},
                                                               {"idMenu", &P::IdMenu},
                                                               {"format", &P::Format}});
  return r;
}

boost::json::value CreateReportResult::ToJson() const {
  return boost::json::object{{"id", Id}, {"fileName", FileName}, {"size", Size}};
}

httpserver::Handler CreateReport(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) { Serve(c, config); };
}

}  // namespace tarvik::doc
