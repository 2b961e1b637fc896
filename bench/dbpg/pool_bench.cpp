// The pool under contention from request coroutines: 64 coroutines on four workers take and give
// back connections of a pool of 8, one at a time and as leases of three. Connections are opened
// once (the first round); the figure is what taking and returning costs. Needs the benchmark
// PostgreSQL (TARVIK_TEST_PG).

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdlib>
#include <latch>

#include "bench/dbpg/bench_database.h"
#include "internal/server/dbpg/dbpg.h"
#include "pkg/fiber/fiber.h"
#include "pkg/fiber/workers.h"
#include "pkg/settings/config.h"

namespace tarvik::dbpg {
namespace {

std::shared_ptr<Pool> BenchPool() {
  static std::shared_ptr<Pool> pool = []() -> std::shared_ptr<Pool> {
    auto d = bench::BenchDatabase("pool_bench", 8);
    if (!d) return nullptr;
    auto p = Pool::Make(*d);
    return p ? *p : nullptr;
  }();
  return pool;
}

// Every iteration: each of 64 coroutines takes a lease of k and gives it back, 100 times.
void BM_AcquireRelease64Coroutines(benchmark::State& state) {
  auto pool = BenchPool();
  if (!pool) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  const int k = int(state.range(0));
  constexpr int kCoroutines = 64, kRounds = 100;
  fiber::Workers workers(4);
  workers.Start();
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::latch done(kCoroutines);
    for (int i = 0; i < kCoroutines; ++i) {
      boost::asio::post(workers.At(i % 4), [&] {
        fiber::Spawn([&] {
          for (int r = 0; r < kRounds; ++r) {
            auto leases = pool->AcquireMany(k);
            if (!leases) ++failures;
          }
          done.count_down();
        });
      });
    }
    done.wait();
  }
  if (failures) state.SkipWithError("acquisition failed");
  state.SetItemsProcessed(state.iterations() * kCoroutines * kRounds);
  state.counters["leases/s"] = benchmark::Counter(double(kCoroutines * kRounds), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AcquireRelease64Coroutines)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvik::dbpg
