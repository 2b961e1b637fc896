#pragma once
// The "/auth" handlers that work without a session: password change by the holder of an access
// token, one-time codes (check, login check, credentials change, deletion), workplace registration.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::auth {

httpserver::Handler ChangePassword(common::IProgram& program);
httpserver::Handler CheckCode(common::IProgram& program);
httpserver::Handler CheckLogin(common::IProgram& program);
httpserver::Handler ChangeCredentials(common::IProgram& program);
httpserver::Handler DeleteCode(common::IProgram& program);
httpserver::Handler RegisterWorkplace(common::IProgram& program);

}  // namespace tarvik::api::auth
