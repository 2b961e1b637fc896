/*
 * Runs the external report program for one job and stores the file it writes, then answers the
 * request with the new file's id, name and size. RunReportJob goes strictly in order: database
 * entry, working directory, program, output check, storage, file record. Each failing step answers
 * the request itself and returns, so at most one answer is given. AnswerReportStep serves the
 * earlier stage, turning a failure from resolving the print into a response.
 */
#include "internal/server/doc/report_job.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "internal/server/common/generated_file.h"
#include "internal/server/common/store_generated_file.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/report_output.h"
#include "internal/server/doc/report_program.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kNoBase = "Возникла ошибка при определении имени базы данных";
constexpr std::string_view kRunFailed = "Возникла ошибка при запуске отчетника";
constexpr std::string_view kNoOutput = "Возникла ошибка. Файл отчета не существует по пути ";
constexpr std::string_view kOpenFailed = "Ошибка при открытии файла";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении файла";

void AnswerStoreFailure(httpserver::Context& c, const common::StoredFile& stored) {
  // The failure is dereferenced unchecked, so this may be called only for a result whose ok() is
  // false.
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
  // A missing path, a directory or any other non-file counts as no output; stat follows symbolic
  // links.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void AnswerReportStep(httpserver::Context& c, const ReportStepFailure& f) {
  response::Options opts{WithErrors(f.errors)};
  if (f.answer == ReportStepFailure::Answer::Error) return response::Error(c, f.message, opts);
  // With an empty message the option is left out, which lets ErrorQuery use its own text.
  if (!f.message.empty()) opts.push_back(response::WithMessage(f.message));
  response::ErrorQuery(c, opts);
}

boost::json::value CreateReportResult::ToJson() const {
  return boost::json::object{{"id", Id}, {"fileName", FileName}, {"size", Size}};
}

void RunReportJob(httpserver::Context& c, const settings::Config& config, const ReportJob& job) {
  // The entry is needed for more than the check: its base name, host and port become arguments of
  // the program.
  auto entry = config.SomeDatabase([&](const settings::Database& db) { return db.Id == job.databaseId; });
  if (!entry || entry->Base.empty()) return response::Error(c, kNoBase);

  // The uploads directory is made sure of by the store.
  auto dir = ReportDir::Make(config.EnsureTempDir(job.databaseId));
  if (!dir) return response::Error(c, kRunFailed, {WithErrors({dir.error()})});
  const std::string output = dir->Path() + "/" + ReportFileElement(job.fileName, job.format);
  // The program gets these by position, so their order is a contract with it: form, subject,
  // output path, base, user, organisation, host, port.
  const std::vector<std::string> args{job.form,   job.subject, output,      entry->Base,
                                      job.userId, job.orgId,   entry->Host, std::to_string(entry->Port)};
  // A client that has gone stops the program; nothing is stored for it.
  if (auto st = RunReportProgram(job.program, args, c.StopToken()); !st)
    return response::Error(c, kRunFailed, {WithErrors({st.error()})});
  // Covers a client that left although the program ended without an error; no answer is written.
  if (c.StopToken().stop_requested()) return;

  // A successful run does not prove that a file was written, so the path is checked before
  // opening.
  if (!IsRegularFile(output)) return response::Error(c, std::string(kNoOutput) + output);
  std::ifstream content(output, std::ios::binary);
  if (!content.is_open()) return response::Error(c, kOpenFailed);

  // Connected only now, so no connection is held while the program runs.
  auto conn = dbpg::NewConnection({}, job.databaseId);
  if (!conn) return response::ErrorConnect(c, {WithErrors({conn.error()})});
  auto stored =
      common::StoreGeneratedFile(job.databaseId, c.StopToken(), content, job.fileName, common::NamedFirstCell(*conn));
  if (!stored.ok()) return AnswerStoreFailure(c, stored);
  // The record is inserted after the content is stored, so a failed store leaves no record without
  // a file.
  auto id = common::InsertGeneratedFile(*conn, stored.info, job.fileName, job.userId);
  if (!id) return response::ErrorQuery(c, {WithErrors({id.error()})});
  response::Default(c, CreateReportResult{*id, job.fileName, stored.info.Size}.ToJson());
}

}  // namespace tarvik::doc
