#pragma once
// The administration console: maintenance mode of a database, the editor of its named SQL
// texts and the query console that runs them. Every operation is for administrators only.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::adm {

// Maintenance mode.
httpserver::Handler SetMaintenanceMode(common::IProgram& program);
httpserver::Handler DropMaintenanceMode(common::IProgram& program);

// The stored query editor.
httpserver::Handler GetQueries(common::IProgram& program);
httpserver::Handler GetQuery(common::IProgram& program);
httpserver::Handler CreateQuery(common::IProgram& program);
httpserver::Handler UpdateQuery(common::IProgram& program);
httpserver::Handler DeleteQuery(common::IProgram& program);

// The query console.
httpserver::Handler ExecQuery(common::IProgram& program);
httpserver::Handler CopyDebugQuery(common::IProgram& program);
httpserver::Handler PrepareParams(common::IProgram& program);

}  // namespace tarvik::api::adm
