// The keyed lock of engine v2 calls: one holder per key, the next waiter gets it when released,
// other keys never wait, and a waiter whose request is cancelled gives up without the lock.

#include "internal/server/common/row_context_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarvik::common {
namespace {

using namespace std::chrono_literals;

TEST(RowContextLocks, OneHolderPerKey) {
  RowContextLocks locks;
  auto first = locks.Lock("a", {});
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(locks.Lock("b", {}).ok()) << "another key does not wait";
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto g = locks.Lock("a", {});
    got = g.ok();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  first->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(locks.Lock("a", {}).ok()) << "the waiter released it when done";
}

TEST(RowContextLocks, ACancelledWaiterGivesUp) {
  RowContextLocks locks;
  auto held = locks.Lock("a", {});
  ASSERT_TRUE(held.ok());
  std::stop_source stop;
  std::atomic<int> result{0};
  std::thread waiter([&] { result = locks.Lock("a", stop.get_token()).ok() ? 1 : 2; });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(result.load(), 2);
  held->Release();
  EXPECT_TRUE(locks.Lock("a", {}).ok()) << "the cancelled waiter left no claim";
}

}  // namespace
}  // namespace tarvik::common
