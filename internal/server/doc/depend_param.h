#pragma once
// Dependent parameters: GET /documents/:idDoc/params/:idPrmt/get-depend-param asks the database
// ("GetDependetParametr") for the new value of a parameter after a value it depends on changed.
// When the database refuses with a message for the user, the parameter's previous value is
// restored (pparam.save with "oldValue" true) and the message shown as a warning.
//
// Connections: one of the request's database, never cancelled by the client going; the
// document's descriptor and the restore run on it.

#include <string>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

httpserver::Handler GetDependParam(common::IProgram& program);

// Answers the new value the dependent-parameter text left on conn under key (the document or
// service the request named): no row or NULL as {key: null}; else the JSON object, of whose
// control keys only "error" is read (an error answer with its text).
void AnswerDependent(httpserver::Context& c, const dbpg::Conn& conn, const std::string& key);

}  // namespace tarvik::doc
