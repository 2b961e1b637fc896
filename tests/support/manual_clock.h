#pragma once
// A clock that moves only when a test says so: sleepers wake when the time passes their
// deadline, and a test waits until the sleepers it expects are asleep again.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <list>

#include "pkg/cron/clock.h"

namespace tarvik::testing {

class ManualClock final : public cron::Clock {
public:
  explicit ManualClock(time_point start) : now_(start) {}

  time_point Now() const override;
  void SleepUntil(time_point deadline, std::stop_token stop) override;

  void Advance(std::chrono::nanoseconds d);
  void Set(time_point t);
  // Waits (at most limit of real time) until n threads sleep with a deadline still ahead.
  bool WaitForSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
  int PendingLocked() const;

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  time_point now_;
  struct Sleeper {
    time_point deadline;
    std::stop_token stop;
  };
  std::list<Sleeper> sleepers_;
};

}  // namespace tarvik::testing
