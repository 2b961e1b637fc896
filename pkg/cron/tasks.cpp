/*
 * Counts detached threads in a State that each of them co-owns, so the group itself may go first.
 * Whichever comes last, Close or the final FinishOne, completes the promise, and done keeps that
 * to a single time.
 */
#include "pkg/cron/tasks.h"

#include <system_error>
#include <thread>

namespace tarvik::cron {

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) { state_->future = state_->promise.get_future().share(); }

void TaskGroup::State::FinishOne() {
  std::lock_guard lock(mu);
  if (--running == 0 && closed && !done) {
    done = true;
    promise.set_value();
  }
}

bool TaskGroup::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    // Counted before the thread exists, so a Close in between still waits for it.
    ++state_->running;
  }
  try {
    std::thread([state = state_, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
      }
      state->FinishOne();
    }).detach();
  } catch (const std::system_error&) {
    // Takes the count back, which may complete a Close made meanwhile.
    state_->FinishOne();
    return false;
  }
  return true;
}

std::shared_future<void> TaskGroup::Close() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  if (state_->running == 0 && !state_->done) {
    state_->done = true;
    state_->promise.set_value();
  }
  return state_->future;
}

int TaskGroup::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace tarvik::cron
