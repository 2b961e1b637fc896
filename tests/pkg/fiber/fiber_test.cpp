/*
 * Exercises coroutines that run on worker threads: suspending, waking, deadlines, stops, blocking
 * calls and waits on file descriptors. Typically a test starts a Workers object, posts a handler
 * to worker 0 and spawns coroutines from there, while the test thread waits on a future or polls
 * an atomic counter. OnFiber wraps that path for bodies that need one coroutine. Some waits are
 * repeated on a plain thread, where they block the caller and report through the same WaitResult
 * values.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "pkg/fiber/blocking.h"
#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/fiber/workers.h"

namespace tarvik::fiber {
namespace {

using namespace std::chrono_literals;

// Runs fn on a coroutine of worker 0 and waits for it to end.
template <class F>
void OnFiber(Workers& w, F fn) {
  // Both lambdas capture by reference, so fn and done live in this frame; the wait below keeps the
  // frame in place while the coroutine runs.
  std::promise<void> done;
  boost::asio::post(w.At(0), [&] {
    Spawn([&] {
      fn();
      done.set_value();
    });
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// body must be set before Start. The counter is atomic because the test thread polls it while the
// worker may be incrementing it.
struct CountingTask : Task {
  std::function<void()> body;
  std::atomic<int> finished{0};
  void Run() override { body(); }
  void Finished() override { ++finished; }
};

TEST(Fiber, StartReportsASynchronousEndAndLaterEndsThroughFinished) {
  Workers w(1);
  w.Start();
  CountingTask quick, slow;
  quick.body = [] {};
  slow.body = [] { SleepFor(20ms); };
  std::promise<std::pair<bool, bool>> started;
  // Braced initialisers are evaluated left to right, so quick is started before slow. Start gives
  // true for a task that ended within the call and false for one that suspended.
  boost::asio::post(w.At(0), [&] { started.set_value({Start(quick), Start(slow)}); });
  auto [quickDone, slowDone] = started.get_future().get();
  EXPECT_TRUE(quickDone);
  EXPECT_FALSE(slowDone);
  // Polls for up to 500 * 2 ms = 1 s. Finished belongs to the suspended task alone: quick already
  // reported its end through Start, so its count stays 0.
  for (int i = 0; i < 500 && slow.finished == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(quick.finished, 0);
  EXPECT_EQ(slow.finished, 1);
}

TEST(Fiber, ParkEndsByUnparkFromAnotherThreadByDeadlineAndByStop) {
  Workers w(1);
  w.Start();
  OnFiber(w, [] {
    EXPECT_TRUE(InFiber());
    Parker p;
    std::thread t([&] {
      std::this_thread::sleep_for(10ms);
      p.Unpark();
    });
    EXPECT_EQ(p.Park(), WaitResult::Ready);
    t.join();

    Parker early;
    early.Unpark();  // a permit given before Park
    EXPECT_EQ(early.Park(Clock::now() + 1s), WaitResult::Ready);

    Parker idle;
    EXPECT_EQ(idle.Park(Clock::now() + 15ms), WaitResult::Timeout);

    std::stop_source stop;
    std::thread s([&] {
      std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    // The same Parker is used again after its timeout. The timed-out Park must leave no permit
    // behind, or this one would return Ready at once.
    EXPECT_EQ(idle.Park(kNoDeadline, stop.get_token()), WaitResult::Stopped);
    s.join();
  });
}

TEST(Fiber, WaitsBlockOutsideACoroutine) {
  EXPECT_FALSE(InFiber());
  Parker p;
  std::thread t([&] { p.Unpark(); });
  EXPECT_EQ(p.Park(Clock::now() + 5s), WaitResult::Ready);
  t.join();
  // A sleep that runs its full length reports Timeout, since nothing woke it early.
  EXPECT_EQ(SleepFor(5ms), WaitResult::Timeout);
  EXPECT_EQ(RunBlocking([] { return 7; }), 7);
}

TEST(Fiber, ThousandsOfSuspendedCoroutinesShareOneThread) {
  Workers w(1);
  w.Start();
  constexpr int kCoroutines = 2000;
  std::vector<std::unique_ptr<Parker>> parkers;
  for (int i = 0; i < kCoroutines; ++i) parkers.push_back(std::make_unique<Parker>());
  std::atomic<int> woken{0};
  std::promise<void> allParked;
  // No Unpark comes before allParked is set, so none of the 2000 coroutines can have ended when
  // LiveCoroutines is read.
  boost::asio::post(w.At(0), [&] {
    for (int i = 0; i < kCoroutines; ++i)
      Spawn([&, i] {
        if (parkers[i]->Park(Clock::now() + 10s) == WaitResult::Ready) ++woken;
      });
    EXPECT_EQ(LiveCoroutines(), size_t(kCoroutines));
    allParked.set_value();
  });
  allParked.get_future().get();
  for (auto& p : parkers) p->Unpark();
  // Waits at most 1000 * 5 ms = 5 s, less than the 10 s deadline of Park. A lost wake-up therefore
  // shows as a count below 2000.
  for (int i = 0; i < 1000 && woken < kCoroutines; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(woken, kCoroutines);
}

TEST(Fiber, BlockingCallsLeaveTheWorkerFreeForOthers) {
  Workers w(1);
  w.Start();
  std::atomic<int> done{0};
  std::thread::id worker;
  // Taken before the post. One after another the calls would need at least 4 * 100 ms = 400 ms,
  // above the 380 ms bound checked at the end.
  const auto start = Clock::now();
  std::promise<void> all;
  boost::asio::post(w.At(0), [&] {
    worker = std::this_thread::get_id();
    for (int i = 0; i < 4; ++i)
      Spawn([&] {
        auto where = RunBlocking([] {
          std::this_thread::sleep_for(100ms);
          return std::this_thread::get_id();
        });
        EXPECT_NE(where, worker);
        EXPECT_EQ(std::this_thread::get_id(), worker);  // resumed on its own worker
        // Just the coroutine that brings the count to 4 sets the promise, because a second
        // set_value would throw.
        if (++done == 4) all.set_value();
      });
  });
  all.get_future().wait_for(10s);
  EXPECT_EQ(done, 4);
  // Four 100 ms calls overlapped instead of running one after the other on the worker.
  EXPECT_LT(Clock::now() - start, 380ms);
}

TEST(Fiber, ExceptionsOfABlockingCallReachTheCoroutine) {
  Workers w(1);
  w.Start();
  OnFiber(w, [] {
    // The lambda only throws, so without the explicit int its return type would be deduced as
    // void.
    EXPECT_THROW(RunBlocking([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  });
}

TEST(Fiber, FdWatchWakesOnReadinessAndTimesOut) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Workers w(1);
  w.Start();
  OnFiber(w, [&] {
    FdWatch watch(fds[0]);
    // The arguments ask for reading and not for writing. The pipe is still empty, so the deadline
    // ends the wait.
    EXPECT_EQ(watch.Wait(true, false, Clock::now() + 20ms), WaitResult::Timeout);
    std::thread writer([&] {
      std::this_thread::sleep_for(10ms);
      EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
    EXPECT_EQ(watch.Wait(true, false, Clock::now() + 5s), WaitResult::Ready);
    writer.join();
    // Already readable: the next wait ends at once, as level-triggered readiness should.
    EXPECT_EQ(watch.Wait(true, false, Clock::now() + 5s), WaitResult::Ready);
    // A pipe holding one byte still has room, so its write end is ready without any reader.
    FdWatch out(fds[1]);
    EXPECT_EQ(out.Wait(false, true, Clock::now() + 5s), WaitResult::Ready);
  });
  close(fds[0]);
  close(fds[1]);
}

// A stop ends the wait on a coroutine and on a plain thread alike, before or during it.
TEST(Fiber, FdWatchEndsWhenStopped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto stoppedDuringWait = [&] {
    std::stop_source stop;
    FdWatch watch(fds[0]);
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      stop.request_stop();
    });
    const auto t0 = Clock::now();
    // Nothing is ever written to the pipe and there is no deadline, which leaves the stop as the
    // one thing that can end this wait.
    EXPECT_EQ(watch.Wait(true, false, kNoDeadline, stop.get_token()), WaitResult::Stopped);
    EXPECT_LT(Clock::now() - t0, 5s);
    stopper.join();
    EXPECT_EQ(watch.Wait(true, false, kNoDeadline, stop.get_token()), WaitResult::Stopped);
  };
  // First on the test thread itself, then below on a coroutine, with the same body.
  stoppedDuringWait();
  Workers w(1);
  w.Start();
  OnFiber(w, stoppedDuringWait);
  close(fds[0]);
  close(fds[1]);
}

TEST(Fiber, WorkersFollowTheAffinityMask) {
  EXPECT_GE(UsableCpus(), 1u);
  Workers w;
  EXPECT_EQ(w.Count(), UsableCpus());
}

}  // namespace
}  // namespace tarvik::fiber
