#pragma once
// Everything the server answers, registered once at start: the engine-wide middlewares, the
// websocket mounts, the profiler pages, the health check, both API versions, the gateway, the API
// description pages and the web client with its single-page fallback.

#include <functional>
#include <memory>

#include "internal/server/common/program.h"
#include "pkg/filelogger/filelogger.h"
#include "pkg/httpserver/router.h"
#include "pkg/logging/logging.h"

namespace tarvik::server {

struct RouterParts {
  std::shared_ptr<filelogger::Writer> accessLog;  // the HTTP access log
  std::shared_ptr<logging::Logger> errorLog;      // the HTTP error log of recovered panics
  bool swaggerDisabled = false;  // DISABLE_SWAGGER
};

// Fails only when the chosen client build is missing from the embedded files.
global::Status SetupRouter(httpserver::Router& router, common::IProgram& program, const RouterParts& parts);

}  // namespace tarvik::server
