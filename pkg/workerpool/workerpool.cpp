#include "pkg/workerpool/workerpool.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace tarvik::workerpool {

Pool::Pool(int64_t maxWorkers, int64_t capacity) : capacity_(capacity < 0 ? 0 : static_cast<size_t>(capacity)) {
  const int64_t n = maxWorkers < 1 ? 1 : maxWorkers;
  workers_.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
}

Pool::~Pool() { StopAndWait(); }

global::Status Pool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) return global::Error(std::string(kStoppedText));
  const uint64_t seq = submitted_++;
  queue_.push_back(std::move(task));
  has_task_.notify_one();
  // The tasks before this one that no worker has taken yet are seq - taken_; the task may wait
  // in the queue while fewer than capacity_ are ahead of it. An accepted task is always run: a
  // stop that begins meanwhile drains it.
  taken_cv_.wait(lock, [&] { return seq < taken_ + capacity_; });
  return {};
}

void Pool::StopAndWait() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  has_task_.notify_all();
  std::call_once(joined_, [this] {
    for (auto& w : workers_) w.join();
  });
}

uint64_t Pool::FailedTasks() const {
  std::lock_guard lock(mu_);
  return failed_;
}

uint64_t Pool::CompletedTasks() const {
  std::lock_guard lock(mu_);
  return completed_;
}

void Pool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    has_task_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing is left to run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++taken_;
    taken_cv_.notify_all();
    lock.unlock();
    bool failed = false;
    try {
      task();
    } catch (const std::exception& e) {
      failed = true;
      spdlog::error("worker pool: task failed: {}", e.what());
    } catch (...) {
      failed = true;
      spdlog::error("worker pool: task failed");
    }
    task = nullptr;  // what the task holds is released before the next one starts
    lock.lock();
    ++completed_;
    if (failed) ++failed_;
  }
}

}  // namespace tarvik::workerpool
