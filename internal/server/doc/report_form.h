#pragma once
// What the database says about one print of a document: the organisation, the format and file
// name, the printed form handed to the report program, the document id argument and the value of
// the "X-Tarvik-Download" header. A report document (one with an owner object) is printed as the
// report of its class; any other document through the printed-form parameter of the request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/common/descriptors.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

inline constexpr std::string_view kFormNotFound = "Печатная форма не найдена";

struct ReportRequest {
  std::string docId;
  common::ObjectInfo object;      // the document's descriptor
  int64_t idParam = 0;            // the printed-form parameter
  std::string format;             // "format" of the body; empty: the database gives it
  std::optional<std::string> idMenu;  // the chosen menu entry, when "idMenu" is a UUID
  std::string idRow, idCol;       // where the print starts, with idMenu only
};

struct ReportForm {
  std::string orgId;                    // id_grown of the document
  std::string format;
  std::string fileName;                 // name + "." + format, as the user sees it
  std::optional<std::string> download;  // the header's value, once known
  std::string form;                     // the printed form, passed on unchanged
  std::string docArg;                   // the document id argument of the report program
};

// How a failed step is answered: ErrorQuery (message empty: the envelope's own) or Error.
struct ReportStepFailure {
  enum class Answer { Query, Error } answer = Answer::Query;
  std::string message;
  std::vector<global::Error> errors;
};

// Runs the steps on conn in order and fills form as far as they get; the first failure, or none.
std::optional<ReportStepFailure> ResolveReportForm(dbpg::Conn& conn, const ReportRequest& request, ReportForm& form);

}  // namespace tarvik::doc
