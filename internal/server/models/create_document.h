#pragma once
// Bodies of the routes that create a document from another: a report object made from a
// document, and a document made from the "additionally" entry of a document's menu.

#include <string>

#include "pkg/global/json_record.h"

namespace tarvik::models {

// POST /documents/:idDoc/open-report.
struct OpenReportPayload {
  std::string IdParam;  // "id_param": the parameter the report is made for

  static const global::JsonRecord<OpenReportPayload>& JsonFields();
};

// POST /doc/createDocumentAdditionally.
struct CreateDocumentAdditionallyPayload {
  std::string Id;     // "id": the document whose menu was used
  std::string IdCls;  // "idcls": the class of the new document
  std::string Org;    // "org": the organisation

  static const global::JsonRecord<CreateDocumentAdditionallyPayload>& JsonFields();
};

}  // namespace tarvik::models
