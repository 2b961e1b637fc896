#pragma once
// POST /documents/:idDoc/create-report: a printed form of a document, or the report of a report
// document, made by the external report program, stored in the file store and listed in
// linked_files as a generated file for one day.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "internal/server/common/program.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// Tells the web client what to do with the file: for a printed form "1" (format exactly "xlsx")
// or "0", for a report what the database says.
inline constexpr std::string_view kDownloadHeader = "X-Tarvik-Download";

// The request body; every key may be left out.
struct CreateReportPayload {
  std::string IdParam;  // "idParam": the printed-form parameter, a decimal integer
  std::string IdRow;    // "idRow": the table row the print starts from (with idMenu)
  std::string IdCol;    // "idCol": the table column the print starts from (with idMenu)
  std::string IdMenu;   // "idMenu": the chosen menu entry; counts only as a UUID
  std::string Format;   // "format": the printed form's format; empty: the database gives it

  static const global::JsonRecord<CreateReportPayload>& JsonFields();
};

struct CreateReportResult {
  std::string Id;        // "id": the linked_files row
  std::string FileName;  // "fileName": name + "." + format
  int64_t Size = 0;      // "size": bytes stored

  boost::json::value ToJson() const;
};

httpserver::Handler CreateReport(common::IProgram& program);

}  // namespace tarvik::doc
