// Memory of idle hub sessions: 10,000 websocket clients over loopback, run in a child process so
// that only the server's side counts in the resident set measured here.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/websocket.hpp>

#include <fstream>
#include <string>
#include <thread>

#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/websocket/websocket.h"
#include "pkg/websocket/wstest/wstest.h"

namespace {

namespace asio = boost::asio;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kSessions = 10000;

void RaiseFdLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

// Freed handshake memory is given back first, so the figure is what live sessions hold.
long RssKiB() {
  malloc_trim(0);
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void ReadByte(int fd) {
  char c;
  while (read(fd, &c, 1) < 0) {
  }
}
void WriteByte(int fd) {
  char c = 1;
  while (write(fd, &c, 1) < 0) {
  }
}

// The child: waits for the port, opens every session, reports, then holds them until told.
[[noreturn]] void RunClients(int from_parent, int to_parent) {
  uint16_t port = 0;
  while (read(from_parent, &port, sizeof port) < 0) {
  }
  asio::io_context ioc;
  std::vector<std::unique_ptr<ws::stream<tcp::socket>>> clients;
  clients.reserve(kSessions);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < kSessions; ++i) {
    auto c = std::make_unique<ws::stream<tcp::socket>>(ioc);
    boost::system::error_code ec;
    c->next_layer().connect(at, ec);
    if (!ec) c->handshake("127.0.0.1", "/ws", ec);
    if (ec) _exit(2);
    clients.push_back(std::move(c));
  }
  WriteByte(to_parent);
  ReadByte(from_parent);
  _exit(0);
}

void BM_IdleSessions(benchmark::State& state) {
  RaiseFdLimit();
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  // Forked before any thread of ours starts.
  pid_t child = fork();
  if (child == 0) RunClients(down[0], up[1]);

  for (auto _ : state) {
    tarvik::websocket::Settings settings;
    auto hub = std::make_unique<tarvik::websocket::WebSocket>(settings);
    auto acceptor = std::make_unique<tarvik::websocket::wstest::Acceptor>(
        [&](auto upgraded) { hub->Accept(std::move(upgraded)); }, 2);
    const long before = RssKiB();
    uint16_t port = acceptor->Port();
    if (write(down[1], &port, sizeof port) != sizeof port) state.SkipWithError("pipe write");
    ReadByte(up[0]);
    while (hub->Len() < static_cast<size_t>(kSessions)) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    const long after = RssKiB();
    state.counters["sessions"] = static_cast<double>(hub->Len());
    state.counters["rss_KiB_per_session"] = static_cast<double>(after - before) / kSessions;
    state.counters["rss_MiB_total"] = static_cast<double>(after - before) / 1024;
    WriteByte(down[1]);
    int status = 0;
    waitpid(child, &status, 0);
    hub->Close();
    while (hub->Len() > 0) std::this_thread::sleep_for(10ms);
    acceptor.reset();
    hub.reset();
  }
}
BENCHMARK(BM_IdleSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
