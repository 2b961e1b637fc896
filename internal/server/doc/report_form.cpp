/*
 * Resolves, step by step on one connection, all that is needed to print a document: organisation,
 * format, file name, printed form and document argument. ResolveReportForm reads the organisation
 * and then takes one of two paths, chosen by whether the document has an owner object. Each step
 * puts a statement into the connection's buffer, runs it for a single cell and passes the outcome
 * to ReportValue or ReportFormText, which either fill the output or describe the failure. The
 * first failure ends the run, and the fields filled before it keep their values.
 */
#include "internal/server/doc/report_form.h"

#include <initializer_list>
#include <utility>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/named_sql.h"

namespace tarvik::doc {
namespace {

using Answer = ReportStepFailure::Answer;

constexpr std::string_view kOrgSql = "select id_grown from o where id_obj = :idobj";

// These titles are lookup keys handed to dbpg::GetSql, not display texts, so a changed letter
// would ask for another statement.
constexpr std::string_view kReportFormat = "формат отчета";
constexpr std::string_view kReportName = "наименование отчета";
constexpr std::string_view kReportAction = "Действие для отчета";
constexpr std::string_view kReportForm = "получить печатную форму для отчета";
constexpr std::string_view kFormFormat = "формат печатной формы";
constexpr std::string_view kFormName = "наименование печатной формы";
constexpr std::string_view kFormByMenu = "получить печатную форму по uuid";
constexpr std::string_view kFormDocArg = "получить id_obj для печатной формы";
constexpr std::string_view kFormOfParam = "получить печатную форму";

constexpr std::string_view kErrFormat = "Возникла ошибка при получении формата отчёта";
constexpr std::string_view kErrReportName = "Возникла ошибка при определении наименования отчёта";
constexpr std::string_view kErrReportForm = "Возникла ошибка при получении печатной формы для отчёта";
constexpr std::string_view kErrFormFormat = "Возникла ошибка при определении формата печатной формы";
constexpr std::string_view kErrDocArg = "Возникла ошибка при определение аргумента";

using Params = ReportParams;

// The statement in conn's buffer, run with params: row 1, column 1 as the cell reader gives it,
// nullopt without a row.
global::Expected<std::optional<std::string>> FirstCell(dbpg::Conn& conn, Params params) {
  // The statement has to be in the buffer already, and its parameters are set before it runs.
  for (const auto& [name, value] : params) conn.SetParam(name, value);
  if (auto st = conn.Query(); !st) return st.error();
  // Tested before the cell is read, so that zero rows stay distinct from a row whose cell is
  // empty.
  if (conn.Count == 0) return std::optional<std::string>();
  return std::optional<std::string>(conn.Vls(1, 1));
}

ReportStepFailure Failure(Answer answer, std::string_view message, std::vector<global::Error> errors) {
  return {answer, std::string(message), std::move(errors)};
}

// The format, the action and the document argument depend on the document, while the name and the
// form are looked up by its class. The format must come first, since the file name is built from
// it.
std::optional<ReportStepFailure> ResolveReport(dbpg::Conn& conn, const ReportRequest& r, ReportForm& form) {
  if (auto f = ReportValue(NamedReportCell(conn, kReportFormat, {{"id_obj", r.docId}}), kErrFormat, form.format))
    return f;
  std::string name;
  if (auto f = ReportValue(NamedReportCell(conn, kReportName, {{"id_cls", r.object.id_cls}}), kErrReportName, name))
    return f;
  // A name "Act" and the format "pdf" give "Act.pdf".
  form.fileName = name + "." + form.format;
  // Read into a local string first, so that form.download stays unset when the step fails and a
  // caller can tell "not known" from an empty value.
  std::string download;
  if (auto f = ReportValue(NamedReportCell(conn, kReportAction, {{"id_obj", r.docId}}), "", download)) return f;
  form.download = std::move(download);
  if (auto f =
          ReportFormText(NamedReportCell(conn, kReportForm, {{"id_cls", r.object.id_cls}}), kErrReportForm, form.form))
    return f;
  form.docArg = r.docId;
  return std::nullopt;
}

std::optional<ReportStepFailure> ResolvePrintedForm(dbpg::Conn& conn, const ReportRequest& r, ReportForm& form) {
  form.format = r.format;
  // A format given in the request wins; the database is asked only when it is empty.
  if (form.format.empty()) {
    if (auto f = ReportValue(NamedReportCell(conn, kFormFormat, {{"id_prmt", r.idParam}}), kErrFormFormat, form.format))
      return f;
  }
  // The comparison is exact: "xlsx" gives "1", while "pdf" or "XLSX" gives "0".
  form.download = form.format == "xlsx" ? "1" : "0";

  // The name comes from an SQL text the database's configuration holds, run for the document.
  std::string nameSql, name;
  if (auto f = ReportValue(NamedReportCell(conn, kFormName, {{"id_prmt", r.idParam}}), kReportErrFormName, nameSql))
    return f;
  // Second half of the name lookup: the cell just read is itself a statement, and it runs with
  // id_obj bound to the document.
  conn.Add(nameSql);
  if (auto f = ReportValue(FirstCell(conn, {{"id_obj", r.docId}}), "", name)) return f;
  form.fileName = name + "." + form.format;

  // With a menu entry the form is found by its id, and the document argument is asked for from the
  // document, row and column, so it may differ from docId. Without one, the form belongs to the
  // parameter and the document itself is the argument.
  if (r.idMenu) {
    if (auto f =
            ReportFormText(NamedReportCell(conn, kFormByMenu, {{"id_report", *r.idMenu}}), kReportErrForm, form.form))
      return f;
    // The last step of this path, so its outcome, failure or none, is the outcome of the whole.
    return ReportValue(
        NamedReportCell(conn, kFormDocArg, {{"id_obj", r.docId}, {"id_obj_rlt_cnt", r.idRow}, {"id_col", r.idCol}}),
        kErrDocArg, form.docArg);
  }
  if (auto f = ReportFormText(NamedReportCell(conn, kFormOfParam, {{"id_prmt", r.idParam}}), kReportErrForm, form.form))
    return f;
  form.docArg = r.docId;
  return std::nullopt;
}

}  // namespace

global::Expected<std::optional<std::string>> NamedReportCell(dbpg::Conn& conn, std::string_view title,
                                                             ReportParams params) {
  dbpg::GetSql(conn, title);
  return FirstCell(conn, params);
}

// A value the steps go on with. A value step without a row fails as its statement would: the
// cell reader's "no result" text is never taken for a format, a name or a document id.
std::optional<ReportStepFailure> ReportValue(global::Expected<std::optional<std::string>> got,
                                             std::string_view message, std::string& out) {
  // Two levels are told apart: the outer one is a failed query, the inner one a query that gave no
  // row. In both cases out is left untouched.
  if (!got) return Failure(Answer::Query, message, {got.error()});
  if (!*got) return Failure(Answer::Query, message, {global::Error(std::string(common::kErrEmpty))});
  out = std::move(**got);
  return std::nullopt;
}

// A printed form: at least one row, else "Печатная форма не найдена".
std::optional<ReportStepFailure> ReportFormText(global::Expected<std::optional<std::string>> got,
                                                std::string_view message, std::string& out) {
  if (!got) return Failure(Answer::Query, message, {got.error()});
  // The caller's message is for failed queries only; a missing form has its own text and is
  // answered as Error, not as a query failure.
  if (!*got) return Failure(Answer::Error, kFormNotFound, {});
  out = std::move(**got);
  return std::nullopt;
}

std::optional<ReportStepFailure> ResolveReportForm(dbpg::Conn& conn, const ReportRequest& request, ReportForm& form) {
  conn.Add(kOrgSql);
  // Both paths need the organisation, so it is read before the choice; a document without a row
  // ends here.
  if (auto f = ReportValue(FirstCell(conn, {{"idobj", request.docId}}), kErrFormat, form.orgId)) return f;
  if (!request.object.id_obj_own.empty()) return ResolveReport(conn, request, form);
  return ResolvePrintedForm(conn, request, form);
}

}  // namespace tarvik::doc
