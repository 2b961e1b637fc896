/*
 * Turns a request for a service report into a doc::ReportJob and runs it. Serve checks the service
 * id, decodes the body, finds the report program and then asks the database two questions, the
 * file name and the report form, both with one parameter set. Each step that fails answers the
 * client and ends the request, so a later step can rely on the earlier ones. The job is filled
 * along the way and goes to doc::RunReportJob once the connection of the two questions has been
 * given back.
 */
#include "internal/server/serv/create_report.h"

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/report_form.h"
#include "internal/server/doc/report_program.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongServId = "Неправильный идентификатор сервиса";
constexpr std::string_view kReportName = "наименование печатной формы из сервиса";
constexpr std::string_view kReportForm = "получить печатную форму сервис";

void Serve(httpserver::Context& c, const settings::Config& config, const models::Validator& validator) {
  const std::string userId = api::request::UserId(c);
  const std::string servId = c.Param("idServ");
  if (!validator.Var(servId, "required,numeric")) return response::ErrorWrongParams(c, kWrongServId);
  auto decoded = global::DecodeRecord<CreateReportPayload>(c.Body(), global::KeyMatch::ExactThenIgnoreCase);
  if (!decoded.ok()) return response::ErrorWrongJson(c, {WithErrors({*decoded.error})});
  // A reference into decoded, which therefore has to stay alive until the job and the parameters
  // have been built from it.
  const CreateReportPayload& p = decoded.value;

  // Not told to the client: the error names the server's paths.
  auto program = doc::FindReportProgram(config.Opts().Paths.Report);
  if (!program) return response::Error(c, doc::kReportNoProgram);

  // fileName and form are still missing here; the two database answers below fill them before the
  // job runs.
  doc::ReportJob job{.program = std::move(*program),
                     .databaseId = config.GetDatabaseId(c.Host()),
                     .userId = userId,
                     .subject = p.IdRow,
                     .orgId = p.IdOrg,
                     .format = "pdf"};
  {
    // Not cancelled by the client going: the database's two answers run to their end.
    auto conn = dbpg::NewConnection({}, job.databaseId);
    if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});
    c.SetHeader(doc::kDownloadHeader, "0");
    // The row id travels twice: as id_obj_rlt_cnt to both queries and as the job's subject.
    const doc::ReportParams params{{"id_serv", servId},        {"id_grown", p.IdOrg},      {"userid", userId},
                                   {"id_prmt", p.IdParam},     {"idmenu", p.IdMenu},       {"id_obj_rlt_cnt", p.IdRow},
                                   {"idcol", p.IdCol}};
    std::string name;
    // The step returns a value only when it failed; on success the text is in name and the result
    // is empty.
    if (auto f = doc::ReportValue(doc::NamedReportCell(*conn, kReportName, params), doc::kReportErrFormName, name))
      return doc::AnswerReportStep(c, *f);
    // Always a PDF, also when the name already ends in ".pdf".
    job.fileName = name + ".pdf";
    if (auto f = doc::ReportFormText(doc::NamedReportCell(*conn, kReportForm, params), doc::kReportErrForm, job.form))
      return doc::AnswerReportStep(c, *f);
  }  // not held while the report program runs, which may take minutes

  doc::RunReportJob(c, config, job);
}

}  // namespace

const global::JsonRecord<CreateReportPayload>& CreateReportPayload::JsonFields() {
  using P = CreateReportPayload;
  // Built once, on the first call, and shared by later ones. A body key missing from this list
  // never reaches its member, so a new field needs an entry here too.
  static const global::JsonRecord<P> r("CreateReportPayload", {{"idOrg", &P::IdOrg},
                                                               {"idParam", &P::IdParam},
                                                               {"idRow", &P::IdRow},
                                                               {"idCol", &P::IdCol},
                                                               {"idMenu", &P::IdMenu}});
  return r;
}

httpserver::Handler CreateReport(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  // The handler holds references to the program's configuration and validator, so the program must
  // outlive the routes.
  return [&config, &validator](httpserver::Context& c) { Serve(c, config, validator); };
}

}  // namespace tarvik::serv
