#pragma once
// The coroutine record and the suspend/wake protocol shared by the package's waits. Private to
// pkg/fiber: other packages see only fiber.h, wait.h and blocking.h.
//
// A wait arms the current coroutine with a fresh ticket, registers its wakers (a timer, a stop
// callback, a descriptor, another thread's Unpark) and suspends. The first waker whose ticket
// still matches disarms the coroutine and posts its resumption to the coroutine's own worker;
// later wakers of the same wait find the ticket gone and do nothing. Records are never freed,
// only reused, so a late waker may always look at one.

#include <boost/context/fiber.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/fiber/work.h"

namespace tarvik::fiber {

struct Coroutine {
  boost::context::fiber self;  // the coroutine while it is suspended
  boost::context::fiber back;  // where it returns to when it suspends
  boost::asio::io_context* io = nullptr;
  std::atomic<uint64_t> armed{0};
  uint64_t ticket = 0;
  WaitResult outcome = WaitResult::Ready;
  Task* task = nullptr;
  std::chrono::steady_clock::time_point started;  // see StartedAt
  std::shared_ptr<Work> work;                     // see CurrentWork
  bool suspended = false;  // has suspended at least once
  bool finished = false;
};

namespace detail {

Coroutine* Current();
// Gives the current coroutine a new ticket; wakers of earlier waits no longer match.
uint64_t Arm(Coroutine* co);
// Resumes the coroutine on its worker with r, if ticket is still the armed one. Any thread.
void Wake(Coroutine* co, uint64_t ticket, WaitResult r);
// Suspends the current, armed coroutine until a waker resumes it; returns the waker's result.
// With a deadline or a stoppable token, those wake it too.
WaitResult Suspend(Coroutine* co, uint64_t ticket, Clock::time_point deadline = kNoDeadline,
                   std::stop_token stop = {});

}  // namespace detail
}  // namespace tarvik::fiber
