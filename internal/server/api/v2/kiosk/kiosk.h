#pragma once
// The kiosk routes: opening a level of tiles, executing an end tile's proc, and finding and
// recording operation tasks.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::kiosk {

httpserver::Handler GetKiosk(common::IProgram& program);
httpserver::Handler Execute(common::IProgram& program);
httpserver::Handler OperTaskFind(common::IProgram& program);
httpserver::Handler OperTaskPerform(common::IProgram& program);

}  // namespace tarvik::api::kiosk
