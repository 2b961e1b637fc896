#pragma once
// Parts that log through spdlog (the database layer, the HTTP engine, the program) write into the
// main logger, so every line has one format and reaches the same hooks.

#include <memory>
#include <string>

#include "pkg/logging/logging.h"

namespace spdlog {
class logger;
}

namespace tarvik::logging {

// An spdlog logger whose entries go to target at their level; the target must outlive it.
std::shared_ptr<spdlog::logger> BridgeToSpdlog(const Logger& target, const std::string& name = "main");

}  // namespace tarvik::logging
