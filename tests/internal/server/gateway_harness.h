#pragma once
// The gateway between two real engines on 127.0.0.1: a microservice stand-in that records what
// reaches it and answers as the test says, and the gateway's own server; log lines are kept.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/server/gateway.h"
#include "pkg/httpserver/server.h"
#include "tests/support/fake_http.h"
#include "tests/support/fake_program.h"

namespace tarvik::testing {

class Gateway {
public:
  // config: its "microservices" are registered; the main logger is replaced by a recording one
  // for the gateway's lifetime.
  Gateway(std::shared_ptr<settings::Config> config, server::GatewayOptions options = {});
  ~Gateway();
  uint16_t Port() const { return server_->Port(); }
  const httpserver::Router& Router() const { return router_; }
  std::vector<std::string> Logs() const;  // "level: text"

private:
  std::shared_ptr<spdlog::logger> previous_;  // before sink_: filled while sink_ is made
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  FakeProgram program_;
  httpserver::Router router_;
  std::unique_ptr<httpserver::Server> server_;
};

// A plain socket connected to 127.0.0.1:port, -1 on failure.
int ConnectTo(uint16_t port);

}  // namespace tarvik::testing
