#pragma once
// The caller's do-not-disturb mode: reading it, and saving it, which tells every web-client
// session of the caller in that database at once.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::user {

httpserver::Handler GetModeDND(common::IProgram& program);
httpserver::Handler SetModeDND(common::IProgram& program);

}  // namespace tarvik::api::user
