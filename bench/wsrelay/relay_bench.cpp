// Messages relayed between two servers of one database: the latency from Publish on one to the
// delivery on the other (p50, p99), and messages per second when one publishes back to back.
// Runs against the benchmark PostgreSQL (TARVIK_TEST_PG, fixture database TARVIK_TEST_TEMPLATE).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal/server/wsrelay/relay.h"

namespace tarvik::wsrelay {
namespace {

using Clock = std::chrono::steady_clock;

std::string ConnInfo() {
  const char* server = std::getenv("TARVIK_TEST_PG");
  const char* base = std::getenv("TARVIK_TEST_TEMPLATE");
  return std::string(server ? server : "host=127.0.0.1 user=postgres") + " dbname=" + (base ? base : "tarvik_fixture");
}

// One server's relay with its listener thread; counts what it delivered.
class Server {
public:
  // Returns only once the relay reports itself connected, so a benchmark never publishes before
  // the receiving side listens.
  explicit Server(std::string name) {
    RelayHooks hooks;
    hooks.deliver = [this](const Target&, const std::string&) {
      std::lock_guard lock(mu_);
      ++delivered_;
      cv_.notify_all();
    };
    relay = std::make_shared<Relay>(std::move(name), "main", std::move(hooks), nullptr);
    thread_ = std::jthread([this](std::stop_token stop) {
      auto listener = pgxlisten::Listener::New(
          {std::string(kChannel)}, [this](const pgxlisten::Notification& n) { relay->Received(n.payload); },
          relay->ListenerOptions());
      (void)listener.RunFromPool(stop, [](std::stop_token) -> global::Expected<pgxlisten::Connection> {
        pgxlisten::Connection c(PQconnectdb(ConnInfo().c_str()));
        if (PQstatus(c.get()) != CONNECTION_OK) return global::Error(PQerrorMessage(c.get()));
        return c;
      });
    });
    while (!relay->Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  uint64_t Delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
  }
  // n is a total since construction, not an increment, so callers add to Delivered() before they
  // publish. False means the total was not reached within ten seconds.
  bool AwaitDelivered(uint64_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_ >= n; });
  }

  std::shared_ptr<Relay> relay;

private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t delivered_ = 0;
  // Declared last so that it is destroyed first: the jthread requests stop and joins while the
  // relay, the mutex and the counter its callbacks use still exist.
  std::jthread thread_;
};

const Target kUser = UsersTarget({"main", "u-1", "", "", false});

void Latency(benchmark::State& state) {
  Server a("bench-a"), b("bench-b");
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::vector<double> micros;
  for (auto _ : state) {
    // Read before publishing; read afterwards, the count could already include this message and
    // the wait would be for one too many.
    const uint64_t want = b.Delivered() + 1;
    const auto start = Clock::now();
    if (!a.relay->Publish(kUser, text) || !b.AwaitDelivered(want)) {
      state.SkipWithError("not delivered");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // The index is the rank in the sorted samples: of 1000 samples p50 is element 500 and p99
    // element 990; of 10, p99 is element 9, the largest.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
// The argument is the text length; 20000 is more than one PostgreSQL NOTIFY payload can hold by
// default (just under 8000 bytes). Real time is used because the measuring thread mostly sleeps in
// the wait, which CPU time would not show.
BENCHMARK(Latency)->Arg(100)->Arg(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void Throughput(benchmark::State& state) {
  Server a("bench-a"), b("bench-b");
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    const uint64_t want = b.Delivered() + kBatch;
    // Results are ignored here because a message that was not sent leaves the total short, and the
    // wait below then reports the failure.
    for (int i = 0; i < kBatch; ++i) (void)a.relay->Publish(kUser, text);
    if (!b.AwaitDelivered(want)) {
      state.SkipWithError("not delivered");
      return;
    }
  }
  // Counts messages, not batches: 5 iterations give 5000 items.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(Throughput)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvik::wsrelay
