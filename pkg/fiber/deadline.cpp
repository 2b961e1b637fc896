#include "pkg/fiber/deadline.h"

#include <functional>

#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"

namespace tarvik::fiber {

Deadline::Deadline(std::stop_token outer, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>()), limit_(limit) {
  // The watch owns a share of the state: it may wake after the work has ended.
  Spawn([state = state_, limit] {
    if (SleepFor(limit, state->done.get_token()) != WaitResult::Timeout) return;
    state->expired = true;
    state->fire.request_stop();
  });
  onOuter_.emplace(std::move(outer), std::function<void()>([state = state_] { state->fire.request_stop(); }));
}

Deadline::~Deadline() {
  onOuter_.reset();
  state_->done.request_stop();
}

std::stop_token Deadline::Token() const { return state_->fire.get_token(); }

bool Deadline::Expired() const { return state_->expired.load(); }

}  // namespace tarvik::fiber
