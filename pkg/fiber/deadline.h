#pragma once
// A time limit on a piece of work: a stop token that fires when an outer one does (the client
// went) or when the limit passes, whichever comes first, and tells afterwards which it was.
// Work that runs under the token (a Conn's statements: PQcancel) ends at the limit.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarvik::fiber {

class Deadline {
public:
  Deadline(std::stop_token outer, std::chrono::milliseconds limit);
  // Ends the watch; the token no longer fires at the limit.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::stop_token Token() const;
  // True once the limit has passed while the work ran.
  bool Expired() const;
  std::chrono::milliseconds Limit() const { return limit_; }

private:
  struct State {
    std::stop_source fire;  // the work's token
    std::stop_source done;  // ends the watch
    std::atomic<bool> expired{false};
  };
  std::shared_ptr<State> state_;
  std::chrono::milliseconds limit_;
  std::optional<std::stop_callback<std::function<void()>>> onOuter_;
};

}  // namespace tarvik::fiber
