#pragma once
// Dependent parameters of a service form: GET /services/:idServ/params/:idPrmt/get-depend-param
// asks the database ("GetDependetParametrV2") for the new value of a parameter after a value it
// depends on changed, and answers it under the service id. When the database refuses with a
// message for the user, the parameter's previous value is restored (pparam.save with "oldValue"
// true) and the message shown as a warning.
//
// Connections: one of the request's database, never cancelled by the client going; the restore
// runs on it too.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

httpserver::Handler GetDependParam(common::IProgram& program);

}  // namespace tarvik::serv
