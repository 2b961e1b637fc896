#pragma once
// The program with the parts this build has: database pools and queries, the route tables.

#include <memory>

#include "internal/server/program.h"
#include "internal/server/setup_router.h"

namespace tarvik::server {

global::Expected<std::unique_ptr<Program>> NewServerProgram(std::shared_ptr<settings::Config> config,
                                                            std::shared_ptr<spdlog::logger> logger, RouterParts parts);

}  // namespace tarvik::server
