#include "tests/internal/server/gateway_harness.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvik::testing {
namespace {

std::unique_ptr<httpserver::Server> Serve(const httpserver::Router& router) {
  httpserver::ServerOptions o;
  o.address = "127.0.0.1:0";
  auto s = std::make_unique<httpserver::Server>(router, o);
  if (auto st = s->Listen(); !st) throw std::runtime_error(st.error().Message());
  s->Start();
  return s;
}

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> InstallRecordingLogger(std::shared_ptr<spdlog::logger>& previous) {
  previous = spdlog::default_logger();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  sink->set_pattern("%l: %v");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("gateway-test", sink));
  return sink;
}

}  // namespace

bool Received::Has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  }
  return false;
}

std::string Received::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

Microservice::Microservice(Answer answer) : answer_(std::move(answer)) {
  router_.Any("/*path", [this](httpserver::Context& c) {
    {
      std::lock_guard lock(mu_);
      const auto& r = c.Raw();
      requests_.push_back({r.method, r.target, r.headers, r.body});
    }
    answer_(c);
  });
  server_ = Serve(router_);
}

Microservice::~Microservice() { server_->Stop(); }

std::vector<Received> Microservice::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

Gateway::Gateway(std::shared_ptr<settings::Config> config, server::GatewayOptions options)
    : sink_(InstallRecordingLogger(previous_)), program_(std::move(config), true) {
  server::RegisterGateway(router_, program_, std::move(options));
  server_ = Serve(router_);
}

Gateway::~Gateway() {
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

uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tarvik::testing
