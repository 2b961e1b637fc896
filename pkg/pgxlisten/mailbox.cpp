/*
 * Passes tasks between threads through a locked queue, with an eventfd that wakes the waiting
 * listener after an accepted post.
 */
#include "pkg/pgxlisten/mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace tarvik::pgxlisten {

Mailbox::Mailbox() : fd_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)} {}

Mailbox::~Mailbox() {
  if (fd_ >= 0) close(fd_);
}

bool Mailbox::Post(Task task) {
  {
    std::lock_guard lock(mu_);
    if (!open_ || fd_ < 0) return false;
    queued_.push_back(std::move(task));
  }
  uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
  return true;
}

bool Mailbox::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void Mailbox::Attach() {
  std::lock_guard lock(mu_);
  open_ = true;
}

void Mailbox::Detach() {
  {
    std::lock_guard lock(mu_);
    // Closed before the last take, so no task can be queued after it and left unrun.
    open_ = false;
  }
  for (auto& task : take()) task(nullptr);
}

std::vector<Mailbox::Task> Mailbox::take() {
  // The counter is cleared before the queue is emptied: a post after the swap makes the descriptor
  // readable again, while reading last could swallow its signal.
  uint64_t count = 0;
  (void)!read(fd_, &count, sizeof count);
  std::lock_guard lock(mu_);
  return std::exchange(queued_, {});
}

void Mailbox::RunQueued(pg_conn* conn) {
  for (auto& task : take()) task(conn);
}

}  // namespace tarvik::pgxlisten
