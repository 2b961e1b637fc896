#pragma once
// A service table through its own request (POST "/services/:idServ/tables/:idTable"): the table
// parameter's configuration chooses engine v2 ("versionTable" 2) or the service table engine.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The handler; it answers the filled table, or 4005 for a service or table id that is not
// numeric, 4006 for a body that is no table, 4000 with the message a stored function raised for
// the user, else 4000 "Ошибка при загрузке таблицы".
httpserver::Handler GetTable(common::IProgram& program);

}  // namespace tarvik::serv
