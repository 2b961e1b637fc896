#include "pkg/fiber/workers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <sched.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/fiber/fiber.h"

namespace tarvik::fiber {

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

struct Workers::Impl {
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  struct Worker {
    boost::asio::io_context io{1};  // one thread runs it: no locking inside
    std::optional<Guard> guard;
    std::thread thread;
    size_t liveAtEnd = 0;  // coroutines still suspended when the thread ended
  };
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<unsigned> next{0};
};

Workers::Workers(unsigned count) : impl_(std::make_unique<Impl>()) {
  if (count == 0) count = UsableCpus();
  for (unsigned i = 0; i < count; ++i) impl_->workers.push_back(std::make_unique<Impl::Worker>());
}

Workers::~Workers() {
  Stop();
  // A worker whose thread ended with coroutines still suspended keeps its io_context: a late
  // waker (a pool connection freed for a waiter that never resumed) may still post to it. Their
  // stacks are never resumed, and never unwound.
  for (auto& w : impl_->workers)
    if (w->liveAtEnd > 0) (void)w.release();
}

unsigned Workers::Count() const { return static_cast<unsigned>(impl_->workers.size()); }
boost::asio::io_context& Workers::At(unsigned i) { return impl_->workers[i]->io; }
boost::asio::io_context& Workers::Next() {
  return impl_->workers[impl_->next.fetch_add(1, std::memory_order_relaxed) % impl_->workers.size()]->io;
}

void Workers::Start() {
  for (auto& w : impl_->workers) {
    if (w->thread.joinable()) continue;
    w->io.restart();
    w->guard.emplace(w->io.get_executor());
    w->thread = std::thread([w = w.get()] {
      WorkerScope scope(w->io);
      w->io.run();
      w->liveAtEnd = LiveCoroutines();
    });
  }
}

void Workers::Stop() {
  for (auto& w : impl_->workers) {
    w->guard.reset();
    w->io.stop();
  }
  for (auto& w : impl_->workers) {
    if (w->thread.joinable()) w->thread.join();
  }
}

}  // namespace tarvik::fiber
