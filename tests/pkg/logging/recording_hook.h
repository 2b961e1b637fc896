#pragma once
// A log hook for tests: keeps every entry it is offered at or above its level. Entries may come
// from several threads; a test can wait for the one it expects.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "pkg/logging/logging.h"

namespace tarvik::testing {

class RecordingHook : public logging::Hook {
public:
  explicit RecordingHook(logging::Level least = logging::Level::Trace) : least_(least) {}
  std::vector<logging::Level> Levels() const override { return logging::LevelsFrom(least_); }
  global::Status Fire(const logging::Entry& e) override {
    std::lock_guard lock(mu_);
    entries.push_back(e);
    cv_.notify_all();
    return {};
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.message);
    return out;
  }
  std::vector<logging::Entry> Entries() const {
    std::lock_guard lock(mu_);
    return entries;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries.clear();
  }
  // Waits (at most limit) until the entries recorded so far satisfy done.
  bool WaitFor(const std::function<bool(const std::vector<logging::Entry>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(entries); });
  }
  // Waits until count entries carry this message.
  bool WaitForMessage(const std::string& message, size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return WaitFor(
        [&](const std::vector<logging::Entry>& es) {
          size_t n = 0;
          for (const auto& e : es) n += e.message == message;
          return n >= count;
        },
        limit);
  }
  // Read directly only once no thread logs any more.
  std::vector<logging::Entry> entries;

private:
  logging::Level least_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

}  // namespace tarvik::testing
