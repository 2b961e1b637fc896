#pragma once
// POST /documents/:idDoc/create-report: a printed form of a document, or the report of a report
// document, made by the external report program, stored in the file store and listed in
// linked_files as a generated file for one day.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "internal/server/common/program.h"
#include "internal/server/doc/report_job.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// The request body; every key may be left out.
struct CreateReportPayload {
  std::string IdParam;  // "idParam": the printed-form parameter, a decimal integer
  std::string IdRow;    // "idRow": the table row the print starts from (with idMenu)
  std::string IdCol;    // "idCol": the table column the print starts from (with idMenu)
  std::string IdMenu;   // "idMenu": the chosen menu entry; counts only as a UUID
  std::string Format;   // "format": the printed form's format; empty: the database gives it

  static const global::JsonRecord<CreateReportPayload>& JsonFields();
};

httpserver::Handler CreateReport(common::IProgram& program);

}  // namespace tarvik::doc
