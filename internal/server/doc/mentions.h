#pragma once
// Mentions: POST /documents/:idDoc/params/:idPrmt/get-mentions answers the candidates a user may
// mention in a text parameter while typing (for instance employees), found by the named SQL text
// that the parameter's configuration names in "queryselect" (the configuration of the table
// column "idCol" when the body gives one).
//
// Connections: one of the request's database, never cancelled by the client going; the
// configuration is read on it.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

httpserver::Handler GetMentions(common::IProgram& program);

}  // namespace tarvik::doc
