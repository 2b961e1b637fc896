/*
 * Sleeps on a condition variable that nobody notifies, so only a stop request or the time limit
 * ends the wait.
 */
#include "pkg/cron/clock.h"

#include <condition_variable>
#include <mutex>

namespace tarvik::cron {

void SystemClock::SleepUntil(time_point deadline, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The cap also covers Instant::max(), which Cron's loop passes when it has no entry to wait for.
  const auto until = std::min(deadline, Now() + kLongestSleep);
  cv.wait_until(lock, stop, until, [] { return false; });
}

std::shared_ptr<Clock> DefaultClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace tarvik::cron
