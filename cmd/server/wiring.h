#pragma once
// The program with the parts this build has: database pools and queries, the route tables, the
// job schedulers.

#include <memory>

#include "internal/server/program.h"
#include "internal/server/setup_router.h"

namespace tarvik::server {

// structured is the main logger that logger bridges into; it must outlive the program.
global::Expected<std::unique_ptr<Program>> NewServerProgram(std::shared_ptr<settings::Config> config,
                                                            std::shared_ptr<spdlog::logger> logger,
                                                            const logging::Logger& structured, RouterParts parts);

}  // namespace tarvik::server
