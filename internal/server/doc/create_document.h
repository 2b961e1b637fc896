#pragma once
// New, copied and derived documents: each route loads one named SQL text, binds the request's
// values, runs it and answers the new document's id from row 1, column 1 as {"id": <text>}; what
// the text makes is the database's business. The members differ only in their inputs, title,
// bound names and the wording of their failures, so they share one runner (RunCreation); the
// copy's handler lives with the document API handlers (api/v2/documents).
//
// Connections: one of the request's database, never cancelled by the client going, but for the
// copy, which stops waiting on the database when the client goes.

#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

inline constexpr std::string_view kDocumentNotCreated = "Ошибка! Документ не создан";
inline constexpr std::string_view kReportNotCreated = "Ошибка! Отчет не создан";

// One creation: the text and its values, and how the member answers.
struct Creation {
  std::string_view title;
  dbpg::ParamMap params;
  std::string_view noId = kDocumentNotCreated;  // no row, or NULL
  // The connection and statement failures carry the error among the errors.
  bool withErrors = false;
  // Ends the wait for the connection and the running statement (the request's own for the copy).
  std::stop_token stop{};
  // Select runs the text as a query; Detect lets the connection tell the kind from the text.
  dbpg::QueryType kind = dbpg::QueryType::Select;
};

// Runs k on a connection of databaseId and answers: 4001 or 4002 on failure, Error(noId) without
// an id, else {"id": <the cell as text>}.
void RunCreation(httpserver::Context& c, const std::string& databaseId, Creation k);

// GET /documents/:idDoc/new-version-document?idOrg=
httpserver::Handler NewVersionDocument(common::IProgram& program);
// GET /documents/:idDoc/new-execution-document?idOrg=
httpserver::Handler NewExecutionDocument(common::IProgram& program);
// POST /documents/:idDoc/open-report {"id_param"}
httpserver::Handler OpenReport(common::IProgram& program);
// GET /documents/create-document?idCls=&idOrg=
httpserver::Handler CreateDocument(common::IProgram& program);
// POST /doc/createDocumentAdditionally {"id", "idcls", "org"}
httpserver::Handler CreateDocumentAdditionally(common::IProgram& program);

}  // namespace tarvik::doc
