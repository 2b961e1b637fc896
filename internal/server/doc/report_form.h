#pragma once
// What the database says about one print of a document: the organisation, the format and file
// name, the printed form handed to the report program, the document id argument and the value of
// the "X-Tarvik-Download" header. A report document (one with an owner object) is printed as the
// report of its class; any other document through the printed-form parameter of the request.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/server/common/descriptors.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

inline constexpr std::string_view kFormNotFound = "Печатная форма не найдена";
inline constexpr std::string_view kReportErrFormName = "Возникла ошибка при определении наименования печатной формы";
inline constexpr std::string_view kReportErrForm = "Возникла ошибка при получении печатной формы";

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

// One named text of a print on conn with params bound: row 1, column 1, nullopt without a row.
using ReportParams = std::initializer_list<std::pair<const char*, dbpg::Param>>;
global::Expected<std::optional<std::string>> NamedReportCell(dbpg::Conn& conn, std::string_view title,
                                                             ReportParams params);
// A value the print goes on with (a name, a format): a failure, or no row, is a query failure
// with message.
std::optional<ReportStepFailure> ReportValue(global::Expected<std::optional<std::string>> got,
                                             std::string_view message, std::string& out);
// The printed form: a failure is a query failure with message; no row is kFormNotFound.
std::optional<ReportStepFailure> ReportFormText(global::Expected<std::optional<std::string>> got,
                                                std::string_view message, std::string& out);

// Runs the steps on conn in order and fills form as far as they get; the first failure, or none.
std::optional<ReportStepFailure> ResolveReportForm(dbpg::Conn& conn, const ReportRequest& request, ReportForm& form);

}  // namespace tarvik::doc
