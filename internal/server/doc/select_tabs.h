#pragma once
// Selection tabs: POST /doc/getTabs answers the tabs shown above the selection dialogue of a link
// parameter or a table cell, as the named SQL text "Список вкладок для списков выбора" lists
// them. The body is a save request; only its parameter, document, row and column are read.
//
// Connections: one of the request's database, cancelled when the client goes.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

httpserver::Handler GetTabs(common::IProgram& program);

}  // namespace tarvik::doc
