#pragma once
// POST /services/:idServ/create-report: a report of a service form, asked from a parameter, a
// table row, a column or a menu entry, made by the external report program as a PDF, stored in
// the file store and listed in linked_files as a generated file for one day.
//
// Connections: one of the request's database for the database's two answers, given back while
// the program runs; another for storing and listing the file. Neither is cancelled by the client
// going; the program is.

#include <string>

#include "internal/server/common/program.h"
#include "internal/server/doc/report_job.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The request body; every key may be left out. All reach the database as text.
struct CreateReportPayload {
  std::string IdOrg;    // "idOrg": the organisation; also the program's sixth argument
  std::string IdParam;  // "idParam": the parameter the report is asked from
  std::string IdRow;    // "idRow": the table row; also the program's second argument
  std::string IdCol;    // "idCol": the column
  std::string IdMenu;   // "idMenu": the menu entry

  static const global::JsonRecord<CreateReportPayload>& JsonFields();
};

// The answer: {"id", "fileName", "size"}, as of a document's print.
using CreateReportResult = doc::CreateReportResult;

httpserver::Handler CreateReport(common::IProgram& program);

}  // namespace tarvik::serv
