/*
 * Serves a report request in three stages: ReadRequest checks the input and finds the report
 * program, Serve reads the document's descriptor and lets ResolveReportForm settle the form, and
 * RunReportJob takes over with the resolved values. A stage that fails answers the client and ends
 * the request. The first stage needs no database, and the connection used for resolving is given
 * up before the job starts, so the job is handed the database id instead.
 */
#include "internal/server/doc/create_report.h"

#include <optional>
#include <system_error>

#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/report_form.h"
#include "internal/server/doc/report_job.h"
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
constexpr std::string_view kNoData = "Возникла ошибка при получение данных";

// The request up to the database's part: document id, body, parameter id, report program.
// Answers its failures itself.
struct Posted {
  std::string docId;
  CreateReportPayload payload;
  // The number parsed from payload.IdParam, so later steps need not parse the text again.
  int64_t idParam = 0;
  std::string program;
};

// An empty result means the failure has already been answered, so the caller must return without
// writing another answer. The first check that fails decides the answer: a wrong document id hides
// a malformed body.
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
  // A default std::errc means success; with any other code idParam is not used and the request
  // ends here.
  if (global::ParseInt64(p.payload.IdParam, p.idParam) != std::errc()) {
    response::ErrorWrongParams(c, kWrongIdParam);
    return std::nullopt;
  }
  // Not told to the client: the error names the server's paths.
  auto program = FindReportProgram(config.Opts().Paths.Report);
  // Looked up before any database work, so a server without the program refuses the request
  // without taking a connection.
  if (!program) {
    response::Error(c, kReportNoProgram);
    return std::nullopt;
  }
  p.program = std::move(*program);
  return p;
}

void Serve(httpserver::Context& c, const settings::Config& config) {
  const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
  auto posted = ReadRequest(c, config);
  if (!posted) return;

  ReportRequest request;
  request.docId = posted->docId;
  request.idParam = posted->idParam;
  request.format = posted->payload.Format;
  // A menu id that is no UUID is dropped rather than refused: request.idMenu keeps its default,
  // while the row and column are still passed on.
  if (global::IsValidUUID(posted->payload.IdMenu)) request.idMenu = posted->payload.IdMenu;
  request.idRow = posted->payload.IdRow;
  request.idCol = posted->payload.IdCol;

  // Connections are taken without the request's stop: the database steps run to their end.
  const std::string databaseId = config.GetDatabaseId(c.Host());
  // Given the database id, the lookup takes a connection of its own and returns it before the one
  // below is opened. Its failures, whether of connection or of lookup, get the same general
  // answer.
  auto object = GetParamOBJ(request.docId, databaseId);
  if (!object.ok()) return response::Error(c, kNoData);
  request.object = std::move(object.value);

  ReportForm form;
  {
    auto conn = dbpg::NewConnection({}, databaseId);
    if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});
    auto failed = ResolveReportForm(*conn, request, form);
    // Set before the failure is looked at, so the header goes out with a failure answer too when
    // the form already has a download value.
    if (form.download) c.SetHeader(kDownloadHeader, *form.download);
    if (failed) return AnswerReportStep(c, *failed);
  }  // not held while the report program runs, which may take minutes

  RunReportJob(c, config,
               {.program = posted->program,
                .databaseId = databaseId,
                .userId = userId,
                .form = form.form,
                .subject = form.docArg,
                .orgId = form.orgId,
                .fileName = form.fileName,
                .format = form.format});
}

}  // namespace

const global::JsonRecord<CreateReportPayload>& CreateReportPayload::JsonFields() {
  using P = CreateReportPayload;
  // Built once, on the first call, and shared by later ones; the returned reference stays valid
  // until the program ends.
  static const global::JsonRecord<P> r("CreateReportPayload", {{"idParam", &P::IdParam},
                                                               {"idRow", &P::IdRow},
                                                               {"idCol", &P::IdCol},
                                                               {"idMenu", &P::IdMenu},
                                                               {"format", &P::Format}});
  return r;
}

httpserver::Handler CreateReport(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) { Serve(c, config); };
}

}  // namespace tarvik::doc
