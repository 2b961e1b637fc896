#pragma once
// The caller's session families (one login on one device each): listing the live ones with the
// current one marked, and closing one, which tells its web-client sessions to log out.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::sessions {

httpserver::Handler UserLoadSessions(common::IProgram& program);
httpserver::Handler UserCloseSession(common::IProgram& program);

}  // namespace tarvik::api::sessions
