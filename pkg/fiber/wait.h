#pragma once
// Waiting that suspends a coroutine and blocks any other thread: a parker that another thread
// wakes, a descriptor's readiness, and a sleep. Every wait ends at its deadline or when its stop
// token is requested; the result says which.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tarvik::fiber {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class WaitResult { Ready, Timeout, Stopped };

struct Coroutine;

// One waiting task and the permit that wakes it. Unpark may come from any thread, before or
// during Park; a permit given before Park makes Park return at once. The parker must outlive
// every Unpark call made on it.
class Parker {
public:
  Parker() = default;
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  WaitResult Park(Clock::time_point deadline = kNoDeadline, std::stop_token stop = {});
  void Unpark();

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool permit_ = false;
  Coroutine* co_ = nullptr;
  uint64_t ticket_ = 0;
};

// Waits for a descriptor to become readable and/or writable. One watch serves one user of the
// descriptor at a time (a pooled connection); on a coroutine it keeps the descriptor registered
// with the worker's reactor between waits.
class FdWatch {
public:
  explicit FdWatch(int fd = -1);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Points the watch at another descriptor (libpq may change sockets while it connects).
  void Reset(int fd);
  WaitResult Wait(bool read, bool write, Clock::time_point deadline = kNoDeadline, std::stop_token stop = {});

private:
  struct Registration;
  int fd_;
  std::unique_ptr<Registration> reg_;
};

// Sleeps for the duration or until stop is requested (Stopped).
WaitResult SleepFor(std::chrono::milliseconds d, std::stop_token stop = {});

}  // namespace tarvik::fiber
