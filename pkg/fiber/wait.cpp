/*
 * Implements each wait twice: on a coroutine by arming a ticket and calling Suspend, elsewhere by
 * blocking the thread on a condition variable or in poll. Parker keeps its permit, coroutine and
 * ticket under one mutex, which Park gives up before it suspends. FdWatch keeps its reactor
 * registration from one wait to the next and cancels what is still queued when a wait ends.
 */
#include "pkg/fiber/wait.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "pkg/fiber/coroutine.h"

namespace tarvik::fiber {
namespace {

int PollTimeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast drops fractions, so 2.7 ms left becomes 2 and is passed as 3, which keeps poll from
  // ending before the deadline; under 1 ms gives 0, a check without waiting. The cap keeps a
  // distant deadline within int.
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left + 1, 1 << 30));
}

// An eventfd that becomes readable once the token is stopped: what a blocking poll waits on
// beside its descriptor. Without a stoppable token there is nothing to wait for (fd -1).
class StopEvent {
public:
  explicit StopEvent(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A token already stopped runs Signal right here, so the coming poll returns at once. Nothing
    // reads the eventfd, so it stays readable.
    if (fd_ >= 0) onStop_.emplace(stop, Signal{fd_});
  }
  ~StopEvent() {
    onStop_.reset();  // waits for a callback that is running
    if (fd_ >= 0) ::close(fd_);
  }
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  int Fd() const { return fd_; }

private:
  struct Signal {
    int fd;
    void operator()() const {
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
  };
  int fd_ = -1;
  std::optional<std::stop_callback<Signal>> onStop_;
};

}  // namespace

WaitResult Parker::Park(Clock::time_point deadline, std::stop_token stop) {
  Coroutine* co = detail::Current();
  if (!co) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return permit_; };
    if (deadline == kNoDeadline)
      cv_.wait(lock, stop, ready);
    else
      cv_.wait_until(lock, stop, deadline, ready);
    if (permit_) {
      permit_ = false;
      return WaitResult::Ready;
    }
    return stop.stop_requested() ? WaitResult::Stopped : WaitResult::Timeout;
  }
  uint64_t ticket;
  {
    std::lock_guard lock(mu_);
    if (permit_) {
      permit_ = false;
      return WaitResult::Ready;
    }
    co_ = co;
    // Arming and storing the ticket under the lock lets an Unpark that arrives before Suspend has
    // switched away still find it; the resumption it posts waits until the thread is free.
    ticket = ticket_ = detail::Arm(co);
  }
  WaitResult r = detail::Suspend(co, ticket, deadline, stop);
  std::lock_guard lock(mu_);
  co_ = nullptr;
  ticket_ = 0;
  if (permit_) {  // an Unpark that came with or after the deadline still counts
    permit_ = false;
    return WaitResult::Ready;
  }
  return r;
}

void Parker::Unpark() {
  std::lock_guard lock(mu_);
  permit_ = true;
  if (co_)
    detail::Wake(co_, ticket_, WaitResult::Ready);
  else
    cv_.notify_all();
}

// The descriptor registered with one worker's reactor. Released, never closed: the descriptor
// belongs to its owner (libpq).
struct FdWatch::Registration {
  Registration(boost::asio::io_context& io, int fd) : io(&io), desc(io, fd) {}
  ~Registration() {
    boost::system::error_code ignored;
    desc.release();
  }
  boost::asio::io_context* io;
  boost::asio::posix::stream_descriptor desc;
};

FdWatch::FdWatch(int fd) : fd_(fd) {}
FdWatch::~FdWatch() = default;

void FdWatch::Reset(int fd) {
  reg_.reset();
  fd_ = fd;
}

WaitResult FdWatch::Wait(bool read, bool write, Clock::time_point deadline, std::stop_token stop) {
  if (stop.stop_requested()) return WaitResult::Stopped;
  Coroutine* co = detail::Current();
  if (!co) {
    StopEvent stopped(stop);
    pollfd p[2] = {{fd_, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0},
                   {stopped.Fd(), POLLIN, 0}};
    while (true) {
      int n = poll(p, stopped.Fd() >= 0 ? 2 : 1, PollTimeout(deadline));
      // When both are ready the descriptor wins over the stop.
      if (n > 0) return p[0].revents != 0 ? WaitResult::Ready : WaitResult::Stopped;
      if (n == 0) return WaitResult::Timeout;
      if (errno != EINTR) return WaitResult::Ready;  // the owner's next call reports the failure
    }
  }
  // A registration belongs to one io_context, so a user on another worker needs a new one; the old
  // one is released first.
  if (!reg_ || reg_->io != co->io) {
    reg_.reset();
    reg_ = std::make_unique<Registration>(*co->io, fd_);
  }
  const uint64_t ticket = detail::Arm(co);
  auto wake = [co, ticket](const boost::system::error_code& ec) {
    if (ec != boost::asio::error::operation_aborted) detail::Wake(co, ticket, WaitResult::Ready);
  };
  if (read) reg_->desc.async_wait(boost::asio::posix::stream_descriptor::wait_read, wake);
  if (write) reg_->desc.async_wait(boost::asio::posix::stream_descriptor::wait_write, wake);
  WaitResult r = detail::Suspend(co, ticket, deadline, stop);
  boost::system::error_code ignored;
  // With read and write both asked for, one may still be queued after the other fired; left there,
  // it would pile up with those of the next wait.
  reg_->desc.cancel(ignored);
  return r;
}

WaitResult SleepFor(std::chrono::milliseconds d, std::stop_token stop) {
  const auto deadline = Clock::now() + d;
  Coroutine* co = detail::Current();
  if (!co) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is always false, so a spurious wake-up does not end the sleep; only a stop
    // request or the deadline does.
    return cv.wait_until(lock, stop, deadline, [] { return false; }) || stop.stop_requested() ? WaitResult::Stopped
                                                                                              : WaitResult::Timeout;
  }
  return detail::Suspend(co, detail::Arm(co), deadline, stop);
}

}  // namespace tarvik::fiber
