// The time limit's token: it fires at the limit or with the outer token, and only the first
// counts as expired; a watch that ends first never fires.

#include <gtest/gtest.h>

#include <thread>

#include "pkg/fiber/deadline.h"

namespace tarvik::fiber {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, FiresAtTheLimitOrWithTheOuterToken) {
  {
    Deadline d({}, 50ms);
    EXPECT_FALSE(d.Token().stop_requested());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!d.Token().stop_requested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(d.Token().stop_requested());
    EXPECT_TRUE(d.Expired());
  }
  {
    std::stop_source client;
    Deadline d(client.get_token(), 10s);
    client.request_stop();
    EXPECT_TRUE(d.Token().stop_requested());
    EXPECT_FALSE(d.Expired());
  }
  {
    std::stop_source gone;
    gone.request_stop();
    Deadline d(gone.get_token(), 10s);
    EXPECT_TRUE(d.Token().stop_requested());
  }
  std::stop_token kept;
  {
    Deadline d({}, 30ms);
    kept = d.Token();
  }
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(kept.stop_requested());
}

}  // namespace
}  // namespace tarvik::fiber
