/*
 * Registers the v3 routes through the table shared with v2, selected by "v3".
 */
#include "internal/server/api/v3/routes.h"

#include "internal/server/api/v2/routes.h"

namespace tarvik::api::v3 {

void RegisterRoutes(common::IProgram& program, httpserver::RouterGroup& api) { v2::RegisterTable(program, api, "v3"); }

}  // namespace tarvik::api::v3
