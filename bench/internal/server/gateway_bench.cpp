// A 100 MB download through the gateway, both ends real engines on 127.0.0.1: throughput, and
// the process's peak resident memory above what it held before (the body must not be buffered).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/internal/server/gateway_harness.h"

namespace {

using tarvik::testing::Gateway;
using tarvik::testing::Microservice;

constexpr size_t kPiece = 64 * 1024;
// A whole multiple of kPiece: 1,600 pieces of 65,536 bytes, so the stream loop sends exactly this
// much.
constexpr size_t kTotal = 100ull * 1024 * 1024;

// VmHWM or VmRSS of this process, in kB.
long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The key comes without its colon here. stol skips the padding and stops before "kB".
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The temporary stream is flushed and closed at the end of the statement, so the reset is done on
// return.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Returns the bytes received, response headers included, or 0 when the connection fails.
// "Connection: close" lets the end of the stream end the loop.
size_t Download(uint16_t port) {
  int fd = tarvik::testing::ConnectTo(port);
  if (fd < 0) return 0;
  std::string req = "GET /apps/files/big HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  size_t total = 0;
  // Overwritten by each read: the client shares the measured process, so keeping the body would
  // inflate the peak.
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

void BM_GatewayDownload100MB(benchmark::State& state) {
  // Being static, it needs no capture in the lambdas and serves every write.
  static const std::string piece(kPiece, 'x');
  Microservice ms([](tarvik::httpserver::Context& c) {
    c.Stream(200, "application/octet-stream", [](tarvik::httpserver::BodySink& sink) {
      for (size_t sent = 0; sent < kTotal; sent += kPiece) {
        if (!sink.Write(piece)) return;
      }
    });
  });
  auto cfg = std::make_shared<tarvik::settings::Config>("tarvik-server", "/tmp", "/tmp", "");
  tarvik::settings::Microservice m;
  m.Name = "files";
  m.URL = "http://127.0.0.1:" + std::to_string(ms.Port()) + "/";
  m.Enabled = true;
  cfg->Opts().Microservices = {m};
  Gateway gw(cfg);
  Download(gw.Port());  // warm-up: threads and buffers exist before measuring

  ResetPeak();
  // Read after the warm-up, so memory that the first download leaves resident is not counted as
  // growth.
  long before = StatusKb("VmRSS");
  size_t bytes = 0;
  for (auto _ : state) bytes += Download(gw.Port());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["rss_before_MB"] = static_cast<double>(before) / 1024;
  // The peak covers all five downloads: 40,960 kB before and 51,200 kB at the peak report 10.
  state.counters["peak_growth_MB"] = static_cast<double>(StatusKb("VmHWM") - before) / 1024;
  // Slightly above 100 because of the headers; a clearly lower figure means downloads were cut
  // short.
  state.counters["received_MB_per_run"] = static_cast<double>(bytes) / static_cast<double>(state.iterations()) / (1 << 20);
}
BENCHMARK(BM_GatewayDownload100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
