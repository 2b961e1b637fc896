#pragma once
// The route table of API v2: every operation's method, path, middleware chain and factory.

#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/router.h"

namespace tarvik::api::v2 {

// Mounts every operation of version 2 on the group "/api/v2".
void RegisterRoutes(common::IProgram& program, httpserver::RouterGroup& api);

// Both versions share the table; version "v3" adds its few routes and factories where they stand.
void RegisterTable(common::IProgram& program, httpserver::RouterGroup& api, std::string_view version);

}  // namespace tarvik::api::v2
