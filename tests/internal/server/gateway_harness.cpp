/*
 * Starts the gateway on a loopback port with the default logger swapped for one that keeps its
 * lines in memory, and undoes both when the object goes.
 */
#include "tests/internal/server/gateway_harness.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvik::testing {
namespace {

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> InstallRecordingLogger(std::shared_ptr<spdlog::logger>& previous) {
  previous = spdlog::default_logger();
  // The ring keeps the last 1000 lines, so a test that logs more loses the oldest.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  sink->set_pattern("%l: %v");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("gateway-test", sink));
  return sink;
}

}  // namespace

// The routes are registered before the server starts, so no request can meet a half-filled router.
Gateway::Gateway(std::shared_ptr<settings::Config> config, server::GatewayOptions options)
    : sink_(InstallRecordingLogger(previous_)), program_(std::move(config), true) {
  server::RegisterGateway(router_, program_, std::move(options));
  server_ = ServeOnLoopback(router_);
}

Gateway::~Gateway() {
  // The server stops before the old logger returns, so lines logged by running handlers still go
  // to the recording one.
  server_->Stop();
  spdlog::set_default_logger(previous_);
}

std::vector<std::string> Gateway::Logs() const {
  auto lines = sink_->last_formatted();
  for (auto& l : lines) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  }
  return lines;
}

// The caller owns the returned descriptor and has to close it.
int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tarvik::testing
