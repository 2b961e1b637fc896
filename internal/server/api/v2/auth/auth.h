#pragma once
// Letting users in and out: password, card and login-as logins, token refresh and logout, which
// open, switch, move on and revoke the session families of the database.

#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::auth {

// POST "/auth/login", "/auth/login-with-card", "/auth/login-as" and GET "/auth/refresh". The
// version ("v2" or "v3") gives the path of the refresh-token cookie.
httpserver::Handler Login(common::IProgram& program, std::string_view version);
httpserver::Handler LoginWithCard(common::IProgram& program, std::string_view version);
httpserver::Handler LoginAs(common::IProgram& program, std::string_view version);
httpserver::Handler Refresh(common::IProgram& program, std::string_view version);
// GET "/auth/logout", the same for both versions.
httpserver::Handler Logout(common::IProgram& program);

}  // namespace tarvik::api::auth
