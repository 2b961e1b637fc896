#pragma once
// The microservice gateway: "/apps/<name>/..." forwarded to each configured microservice, with
// the caller's identity for "/api/" paths, signed requests and answers, and redirects kept on
// the gateway's own address.

#include <cstdint>
#include <functional>

#include "internal/server/common/program.h"
#include "internal/server/gateway_upstream.h"
#include "pkg/httpserver/router.h"

namespace tarvik::server {

struct GatewayOptions {
  UpstreamTimeouts timeouts;
  // The signing time in Unix seconds; empty: the system clock.
  std::function<int64_t()> now;
  // Largest answer body of a microservice with a secret (held whole for its signature check);
  // a longer one fails the check.
  size_t signed_body_limit = 256ull * 1024 * 1024;
  // Certificates (PEM) trusted for https microservices besides the system's store.
  std::string ca_file;
  // Largest request body forwarded to a microservice (uploads among them; held whole before the
  // request is forwarded).
  uint64_t request_body_limit = 256ull * 1024 * 1024;
};

// Validates each entry of the setting "microservices" (logging what it skips) and registers
// every method of "/apps/<name>/*proxyPath" for the valid ones.
void RegisterGateway(httpserver::RouterGroup& router, const common::IProgram& program, GatewayOptions options = {});

}  // namespace tarvik::server
