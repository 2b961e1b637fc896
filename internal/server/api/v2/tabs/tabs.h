#pragma once
// The tabs a user has pinned in the web client: reading them back, and replacing them with the
// list the client sends. Both run named SQL texts of the database.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::tabs {

httpserver::Handler GetPinnedTabs(common::IProgram& program);
httpserver::Handler RefreshPinnedTabs(common::IProgram& program);

}  // namespace tarvik::api::tabs
