#pragma once
// The middlewares every request passes, in this order: access log, panic recovery into the HTTP
// error log, request id, client info, secure headers, compression; before them the client
// address as the trusted proxies tell it.

#include <memory>

#include "pkg/clientip/clientip.h"
#include "pkg/filelogger/filelogger.h"
#include "pkg/httpserver/handler.h"
#include "pkg/logging/logging.h"

namespace tarvik::middleware {

inline constexpr const char* kRequestIdHeader = "X-Tarvik-Request-Id";

// The client address from the peer or, behind a trusted proxy, from its forwarding headers.
httpserver::Handler ClientAddress(std::shared_ptr<const clientip::Resolver> resolver);
// One line per request after the rest of the chain has run; nothing when the file is disabled.
httpserver::Handler AccessLog(std::shared_ptr<filelogger::Writer> writer);
// A handler that throws: the error log gets "Panic recovered:" with the request's locating
// lines, the error and the stack; the client gets 500 with an empty body. A broken connection
// is logged and answered with nothing.
httpserver::Handler Recovery(std::shared_ptr<logging::Logger> errorLog);
// The client's request id, or a fresh UUID set on the request; sent back with the answer.
httpserver::Handler RequestId();
httpserver::Handler SecureHeaders();
// gzip of the answer's body when the client accepts it (see ShouldGzip).
httpserver::Handler Gzip();

}  // namespace tarvik::middleware
