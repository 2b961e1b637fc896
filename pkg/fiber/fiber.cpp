/*
 * Creates, enters, suspends and resumes coroutines, with a thread-local pointer telling which one
 * the thread is running. Start fills a record and enters it through Resume; a wait calls Arm,
 * hands the ticket to its wakers and calls Suspend, which switches back to whoever called Resume.
 * A matching Wake then posts another Resume to the record's io_context. Records come from the
 * thread's own list or, when that is empty, from a shared one under a mutex.
 */
#include "pkg/fiber/fiber.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/fiber/coroutine.h"
#include "pkg/fiber/stack.h"

namespace tarvik::fiber {
namespace {

namespace ctx = boost::context;

thread_local boost::asio::io_context* tl_worker = nullptr;
thread_local Coroutine* tl_current = nullptr;
thread_local size_t tl_live = 0;
// The work of the thread outside its coroutines.
thread_local std::shared_ptr<Work> tl_work;

// Records are reused, never freed (a late waker may still read one). Each thread keeps the ones
// it freed; a thread that ends hands them to the shared list.
std::mutex shared_mu;
std::vector<Coroutine*>& SharedFree() {
  static auto* list = new std::vector<Coroutine*>;
  return *list;
}

struct LocalFree {
  std::vector<Coroutine*> list;
  ~LocalFree() {
    std::lock_guard lock(shared_mu);
    SharedFree().insert(SharedFree().end(), list.begin(), list.end());
  }
};
thread_local LocalFree tl_free;

Coroutine* NewCoroutine() {
  if (tl_free.list.empty()) {
    std::lock_guard lock(shared_mu);
    auto& shared = SharedFree();
    if (shared.empty()) return new Coroutine;
    Coroutine* co = shared.back();
    shared.pop_back();
    return co;
  }
  Coroutine* co = tl_free.list.back();
  tl_free.list.pop_back();
  return co;
}

void FreeCoroutine(Coroutine* co) {
  co->task = nullptr;
  co->io = nullptr;
  co->work.reset();
  // Zero matches no waker, as Arm counts up before it stores and so begins at 1. The ticket
  // counter must survive the reuse: after a use that ended at 5 the next one arms 6, and a late
  // waker holding 5 does nothing.
  co->armed.store(0, std::memory_order_relaxed);
  tl_free.list.push_back(co);
}

// Switches into the coroutine until it suspends or ends; true when it has ended. An ended
// coroutine that had suspended reports to its task.
bool Resume(Coroutine* co) {
  // Start may be called from a running coroutine, so the outer one is put back once the inner one
  // suspends or ends.
  Coroutine* previous = tl_current;
  tl_current = co;
  co->self = std::move(co->self).resume();
  tl_current = previous;
  if (!co->finished) return false;
  // Both values are read before FreeCoroutine clears the record and offers it for reuse. Finished
  // comes last because it may delete the task.
  Task* task = co->task;
  const bool report = co->suspended;
  --tl_live;
  FreeCoroutine(co);
  if (report) task->Finished();
  return true;
}

struct SpawnedTask final : Task {
  explicit SpawnedTask(std::function<void()> f) : fn(std::move(f)) {}
  void Run() override { fn(); }
  // Runs only when Start returned false; in the other case Spawn deletes the task.
  void Finished() override { delete this; }
  std::function<void()> fn;
};

}  // namespace

WorkerScope::WorkerScope(boost::asio::io_context& io) : previous_(tl_worker) { tl_worker = &io; }
WorkerScope::~WorkerScope() { tl_worker = previous_; }

boost::asio::io_context* CurrentWorker() { return tl_worker; }
bool InFiber() { return tl_current != nullptr; }
size_t LiveCoroutines() { return tl_live; }

bool Start(Task& task) {
  Coroutine* co = NewCoroutine();
  co->io = tl_worker;
  co->task = &task;
  co->started = tl_current ? tl_current->started : std::chrono::steady_clock::now();
  co->work = tl_current ? tl_current->work : tl_work;
  co->suspended = false;
  co->finished = false;
  co->self = ctx::fiber(std::allocator_arg, detail::StackAllocator{}, [co](ctx::fiber&& back) {
    co->back = std::move(back);
    try {
      co->task->Run();
    } catch (const ctx::detail::forced_unwind&) {
      // Boost.Context unwinds the stack of a destroyed suspended fiber with this exception, so it
      // must pass through.
      throw;
    } catch (const std::exception& e) {
      spdlog::error("coroutine ended by an exception: {}", e.what());
    } catch (...) {
      spdlog::error("coroutine ended by an exception");
    }
    co->finished = true;
    return std::move(co->back);
  });
  ++tl_live;
  return Resume(co);
}

void Spawn(std::function<void()> fn) {
  if (!tl_worker) {
    std::thread(std::move(fn)).detach();
    return;
  }
  auto* task = new SpawnedTask(std::move(fn));
  if (Start(*task)) delete task;
}

std::chrono::steady_clock::time_point StartedAt() {
  return tl_current ? tl_current->started : std::chrono::steady_clock::now();
}

Work* CurrentWork() { return tl_current ? tl_current->work.get() : tl_work.get(); }
std::shared_ptr<Work> CurrentWorkShared() { return tl_current ? tl_current->work : tl_work; }

WorkScope::WorkScope(std::shared_ptr<Work> work) {
  auto& slot = tl_current ? tl_current->work : tl_work;
  previous_ = std::exchange(slot, std::move(work));
}

WorkScope::~WorkScope() {
  // The coroutine resumes on the thread it began on, so the slot is the one the constructor set.
  auto& slot = tl_current ? tl_current->work : tl_work;
  slot = std::move(previous_);
}

void Later(std::function<void()> fn) {
  if (tl_worker)
    boost::asio::post(*tl_worker, std::move(fn));
  else
    fn();
}

namespace detail {

Coroutine* Current() { return tl_current; }

uint64_t Arm(Coroutine* co) {
  const uint64_t t = ++co->ticket;
  co->armed.store(t, std::memory_order_release);
  return t;
}

void Wake(Coroutine* co, uint64_t ticket, WaitResult r) {
  uint64_t expected = ticket;
  // With timer and stop both holding ticket 7, the first swaps 7 for 0 and the second finds 0 and
  // returns, so one wait gets one outcome and one Resume.
  if (!co->armed.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  co->outcome = r;
  // Posted even on the coroutine's own thread: a stop already requested calls Wake from inside
  // Suspend, before the switch, and a coroutine that is still running must not be resumed. The
  // handler runs only after the thread is given back.
  boost::asio::post(*co->io, [co] { Resume(co); });
}

WaitResult Suspend(Coroutine* co, uint64_t ticket, Clock::time_point deadline, std::stop_token stop) {
  std::optional<boost::asio::steady_timer> timer;
  if (deadline != kNoDeadline) {
    timer.emplace(*co->io, deadline);
    timer->async_wait([co, ticket](const boost::system::error_code& ec) {
      // Leaving Suspend destroys the timer, which cancels a wait still pending; an expiry already
      // queued by then fails on its old ticket.
      if (!ec) Wake(co, ticket, WaitResult::Timeout);
    });
  }
  struct StopWaker {
    Coroutine* co;
    uint64_t ticket;
    void operator()() const { Wake(co, ticket, WaitResult::Stopped); }
  };
  std::optional<std::stop_callback<StopWaker>> onStop;
  if (stop.stop_possible()) onStop.emplace(stop, StopWaker{co, ticket});
  co->suspended = true;
  co->back = std::move(co->back).resume();
  return co->outcome;
}

}  // namespace detail
}  // namespace tarvik::fiber
