/*
 * One mutex guards the time and the list of sleepers, and one condition variable serves both
 * sides: a change of time wakes the sleepers, and a change in the list wakes a test that waits for
 * enough of them.
 */
#include "tests/support/manual_clock.h"

namespace tarvik::testing {

cron::Clock::time_point ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::SleepUntil(time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto it = sleepers_.insert(sleepers_.end(), Sleeper{deadline, stop});
  cv_.notify_all();
  cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  sleepers_.erase(it);
  cv_.notify_all();
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ += std::chrono::duration_cast<time_point::duration>(d);
  cv_.notify_all();
}

void ManualClock::Set(time_point t) {
  std::lock_guard lock(mu_);
  now_ = t;
  cv_.notify_all();
}

int ManualClock::PendingLocked() const {
  int n = 0;
  // A sleeper already due or told to stop stays listed until its thread runs again, so it is not
  // counted.
  for (const auto& s : sleepers_) n += s.deadline > now_ && !s.stop.stop_requested();
  return n;
}

bool ManualClock::WaitForSleepers(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return PendingLocked() >= n; });
}

}  // namespace tarvik::testing
