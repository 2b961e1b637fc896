/*
 * Checks the pool from outside, with real threads: how it corrects its counts, when Submit blocks,
 * how throwing tasks are counted and how stopping drains the queue. The waiting tests follow one
 * pattern: a task holds a worker on a latch, a second thread makes the call that should wait, and
 * after a short sleep the test sees that it has not returned. Only then is the latch opened, and
 * what the tasks did is read after StopAndWait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pkg/workerpool/workerpool.h"

namespace tarvik::workerpool {
namespace {

using namespace std::chrono_literals;

// Long enough for a blocked Submit to have been entered; it cannot make a test fail wrongly,
// only pass without having shown the wait.
constexpr auto kSettle = 50ms;

TEST(WorkerPool, CountsBelowOneAsOneWorkerAndNegativeCapacityAsZero) {
  for (int64_t workers : {0, -3}) {
    Pool p(workers, -1);
    EXPECT_EQ(p.Workers(), 1u);
    EXPECT_EQ(p.Capacity(), 0u);
  }
  Pool four(4, 100);
  EXPECT_EQ(four.Workers(), 4u);
}

TEST(WorkerPool, WithoutCapacitySubmitReturnsOnlyOnceAWorkerTakesTheTask) {
  Pool p(1, -1);
  std::latch started(1), release(1);
  ASSERT_TRUE(p.Submit([&] {
    started.count_down();
    release.wait();
  }));
  // Past this point the only worker sits inside the first task, so the next Submit can find nobody
  // to hand its task to.
  started.wait();
  std::atomic<bool> returned{false}, ran{false};
  std::thread submitter([&] {
    EXPECT_TRUE(p.Submit([&] { ran = true; }));
    returned = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned) << "the only worker is busy, so nobody can take the task";
  release.count_down();
  // Joining first makes the check of returned exact, since setting it is the thread's last step.
  // The check of ran has to wait for StopAndWait, because Submit returns when a worker takes the
  // task, not when the task is done.
  submitter.join();
  EXPECT_TRUE(returned);
  p.StopAndWait();
  EXPECT_TRUE(ran);
}

TEST(WorkerPool, AFullQueueHoldsSubmitUntilAWorkerTakesATask) {
  Pool p(2, 100);
  std::latch started(2), release(1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(p.Submit([&] {
      started.count_down();
      release.wait();
    }));
  }
  // Both workers must hold a task before the queue is filled. A worker still free would take one
  // of the 100, and the 101st Submit would find room instead of waiting.
  started.wait();
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(p.Submit([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    }));  // returns at once: the queue has room
  }
  std::atomic<bool> returned{false};
  std::thread submitter([&] {
    EXPECT_TRUE(p.Submit([&] {
      std::lock_guard lock(mu);
      order.push_back(100);
    }));
    returned = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned) << "100 tasks wait and every worker is busy";
  release.count_down();
  submitter.join();
  p.StopAndWait();
  // Two workers drain the queue, so the order of arrival is not fixed. Sorted, the size 101 and
  // the values 0 to 100 prove that each task ran exactly once.
  std::sort(order.begin(), order.end());
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i < 101; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, AThrowingTaskIsCountedAndTheWorkerGoesOn) {
  Pool p(1, 10);
  std::atomic<bool> next{false};
  ASSERT_TRUE(p.Submit([] { throw std::runtime_error("broken mail"); }));
  // An int is not a std::exception, so a worker that caught only that type would not survive this
  // task.
  ASSERT_TRUE(p.Submit([] { throw 42; }));
  ASSERT_TRUE(p.Submit([&] { next = true; }));
  p.StopAndWait();
  EXPECT_TRUE(next);
  EXPECT_EQ(p.FailedTasks(), 2u);
  // Failed tasks count as completed too: two that threw and one that ran make 3.
  EXPECT_EQ(p.CompletedTasks(), 3u);
}

TEST(WorkerPool, StopAndWaitRunsEveryQueuedTaskThenRefusesNewOnes) {
  Pool p(1, 100);
  std::latch started(1), release(1);
  ASSERT_TRUE(p.Submit([&] {
    started.count_down();
    release.wait();
  }));
  started.wait();
  std::atomic<int> delivered{0};
  // No lock is needed here: one worker does all the appending, and the test reads the vector after
  // joining the stopper.
  std::vector<int> order;  // one worker: in arrival order
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(p.Submit([&, i] {
      order.push_back(i);
      ++delivered;
    }));
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    p.StopAndWait();
    stopped = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(stopped);
  release.count_down();
  stopper.join();
  EXPECT_EQ(delivered, 10);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto refused = p.Submit([&] { ++delivered; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "worker pool has been stopped and is no longer accepting tasks");
  p.StopAndWait();  // a second call does nothing
  EXPECT_EQ(delivered, 10);
}

}  // namespace
}  // namespace tarvik::workerpool
