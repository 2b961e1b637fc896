#pragma once
// The part of a print that documents and services share: the report program run once on a
// printed form, the file it leaves stored in the file store and listed in linked_files as a
// generated file for one day, and the answer {"id", "fileName", "size"}.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "internal/server/doc/report_form.h"
#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::doc {

// Tells the web client what to do with the file: of a document's printed form "1" (format exactly
// "xlsx") or "0", of a report document what the database says, of a service's report "0".
inline constexpr std::string_view kDownloadHeader = "X-Tarvik-Download";

inline constexpr std::string_view kReportNoProgram =
    "Возникла ошибка при получении пути до исполняемого файла отчётника";

// The answer of a stored report.
struct CreateReportResult {
  std::string Id;        // "id": the linked_files row
  std::string FileName;  // "fileName": name + "." + format
  int64_t Size = 0;      // "size": bytes stored

  boost::json::value ToJson() const;
};

// Answers a failed step of what the database says about a print.
void AnswerReportStep(httpserver::Context& c, const ReportStepFailure& failure);

// One print, once the database has said what to print.
struct ReportJob {
  std::string program;     // the report program's path (FindReportProgram)
  std::string databaseId;  // the request's database
  std::string userId;
  std::string form;        // argument 1: the printed form, passed on unchanged
  std::string subject;     // argument 2: what is printed (a document id, a table row)
  std::string orgId;       // argument 6: the organisation
  std::string fileName;    // as the user sees it: name + "." + format
  std::string format;      // the file's extension
};

// Finds the database entry of job.databaseId, runs the program in a directory of the request's
// own inside the temporary directory with the arguments {form, subject, output, base, user,
// organisation, host, port}, stores the file it leaves and lists it, and answers every outcome.
// No connection is held while the program runs; a client that goes stops it and nothing is
// stored. The directory is gone on every way out.
void RunReportJob(httpserver::Context& c, const settings::Config& config, const ReportJob& job);

}  // namespace tarvik::doc
