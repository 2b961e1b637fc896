#pragma once
// The route table of API v3: the table of v2 with registry presets, class favourites and two
// selection-list routes under "/documents".

#include "internal/server/common/program.h"
#include "pkg/httpserver/router.h"

namespace tarvik::api::v3 {

void RegisterRoutes(common::IProgram& program, httpserver::RouterGroup& api);

}  // namespace tarvik::api::v3
