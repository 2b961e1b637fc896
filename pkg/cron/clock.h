#pragma once
// The time source of the cron engine and the schedulers: the current instant and a sleep that a
// stop request interrupts. Tests drive a manual clock instead of waiting.

#include <chrono>
#include <memory>
#include <stop_token>

namespace tarvik::cron {

class Clock {
public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
  // Returns at the deadline, when stop is requested, or earlier; callers look at the time again.
  virtual void SleepUntil(time_point deadline, std::stop_token stop) = 0;
};

// The system clock. It sleeps at most 60 s at a time, so a clock set forward or back is noticed
// within a minute.
class SystemClock final : public Clock {
public:
  static constexpr std::chrono::seconds kLongestSleep{60};
  time_point Now() const override { return std::chrono::system_clock::now(); }
  void SleepUntil(time_point deadline, std::stop_token stop) override;
};

// One SystemClock for the process.
std::shared_ptr<Clock> DefaultClock();

}  // namespace tarvik::cron
