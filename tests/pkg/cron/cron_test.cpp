/*
 * Drives the scheduler with a hand-moved clock, so minutes pass without real waiting. The tests
 * repeat one cycle: wait until the scheduler sleeps on the clock, advance it, then wait for the
 * probe to count the call. Skipping the first wait would let the clock move before the scheduler
 * had set its next wake-up. Stopping gives a future that becomes ready once running calls have
 * ended. The last test covers the task group alone.
 */
#include "pkg/cron/cron.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tests/support/manual_clock.h"

namespace tarvik::cron {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2024-06-01 12:00:00 UTC.
const Instant kStart = sys_days{2024y / 6 / 1} + 12h;

Schedule Every(const char* expr) { return *Parse(expr, *FindZone("UTC")); }

// Counts calls and lets a test wait for a count, or hold the calls until released.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  int running = 0;
  bool hold = false;

  std::function<void()> Fn() {
    // The callback keeps a pointer to the probe, which is destroyed before the scheduler in these
    // tests, so each waits for Stop() before returning.
    return [this] {
      std::unique_lock lock(mu);
      ++calls;
      ++running;
      cv.notify_all();
      // Waiting releases mu, so a held call blocks neither the next firing nor WaitCalls.
      cv.wait(lock, [&] { return !hold; });
      --running;
      cv.notify_all();
    };
  }
  bool WaitCalls(int n) {
    std::unique_lock lock(mu);
    // The limit is real time: a missing call fails the test instead of hanging it.
    return cv.wait_for(lock, 10s, [&] { return calls >= n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
};

TEST(Cron, FiresAtEachMatchAndCountsTheNextFromTheWake) {
  auto clock = std::make_shared<testing::ManualClock>(kStart);
  Cron c(clock);
  Probe p;
  c.Add(Every("*/10 * * * *"), p.Fn());
  c.Start();
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(9min);
  ASSERT_TRUE(clock->WaitForSleepers(1));
  EXPECT_EQ(p.calls, 0);
  clock->Advance(1min);  // 12:10
  ASSERT_TRUE(p.WaitCalls(1));
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(35min);  // 12:45: one firing for the missed 12:20 to 12:40, the next at 12:50
  ASSERT_TRUE(p.WaitCalls(2));
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(4min);
  ASSERT_TRUE(clock->WaitForSleepers(1));
  EXPECT_EQ(p.calls, 2);
  clock->Advance(1min);
  ASSERT_TRUE(p.WaitCalls(3));
  c.Stop().wait();
}

TEST(Cron, EntriesAddedOrRemovedWhileRunning) {
  auto clock = std::make_shared<testing::ManualClock>(kStart);
  Cron c(clock);
  c.Start();
  ASSERT_TRUE(clock->WaitForSleepers(1));
  Probe every, removed;
  c.Add(Every("@every 30s"), every.Fn());
  auto gone = c.Add(Every("* * * * *"), removed.Fn());
  EXPECT_EQ(c.Size(), 2u);
  c.Remove(gone);
  c.Remove(12345);  // unknown: nothing
  EXPECT_EQ(c.Size(), 1u);
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(30s);  // the first firing of @every comes its delay after attaching
  ASSERT_TRUE(every.WaitCalls(1));
  ASSERT_TRUE(clock->WaitForSleepers(1));
  // Now 12:01:30. The removed entry would have been due at 12:01, so its zero count below proves
  // the removal.
  clock->Advance(60s);
  ASSERT_TRUE(every.WaitCalls(2));
  c.Stop().wait();
  EXPECT_EQ(removed.calls, 0);
}

TEST(Cron, FiringsOverlapAndStopWaitsForTheRunningOnes) {
  auto clock = std::make_shared<testing::ManualClock>(kStart);
  Cron c(clock);
  Probe p;
  p.hold = true;
  c.Add(Every("* * * * *"), p.Fn());
  c.Start();
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(1min);
  ASSERT_TRUE(p.WaitCalls(1));
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(1min);
  ASSERT_TRUE(p.WaitCalls(2));
  {
    std::lock_guard lock(p.mu);
    EXPECT_EQ(p.running, 2);  // the second firing did not wait for the first
  }
  auto done = c.Stop();
  // Both calls are still held, so the future must not be ready yet.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock->Advance(5min);  // stopped: no further firing
  p.Release();
  done.wait();
  EXPECT_EQ(p.calls, 2);
}

TEST(TaskGroup, TakesNothingAfterCloseAndSurvivesAThrowingTask) {
  TaskGroup g;
  std::atomic<int> ran{0};
  EXPECT_TRUE(g.Go([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(g.Go([&] { ++ran; }));
  // After this wait both tasks have ended, so ran is final: one from the second task, none from
  // the refused one.
  g.Close().wait();
  EXPECT_FALSE(g.Go([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(g.Running(), 0);
}

}  // namespace
}  // namespace tarvik::cron
