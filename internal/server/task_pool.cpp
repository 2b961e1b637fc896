/*
 * Tasks pass from submitters to worker threads through one deque guarded by mu_, with has_task_
 * waking workers and has_room_ waking blocked submitters.
 */
#include "internal/server/task_pool.h"

#include <spdlog/spdlog.h>

namespace tarvik::server {

// Zero is raised to one for both numbers, since a pool without workers or room would block Submit
// forever.
TaskPool::TaskPool(size_t workers, size_t queue_capacity) : capacity_(queue_capacity == 0 ? 1 : queue_capacity) {
  if (workers == 0) workers = 1;
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

TaskPool::~TaskPool() { StopAndWait(); }

bool TaskPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  has_room_.wait(lock, [&] { return stopping_ || queue_.size() < capacity_; });
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  has_task_.notify_one();
  return true;
}

void TaskPool::StopAndWait() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  has_task_.notify_all();
  has_room_.notify_all();
  for (auto& w : workers_) {
    // The joinable test lets the destructor follow an explicit StopAndWait, whose threads are
    // already joined.
    if (w.joinable()) w.join();
  }
}

void TaskPool::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    has_task_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    has_room_.notify_one();
    // The task runs unlocked, so other workers and submitters can go on meanwhile.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("task failed: {}", e.what());
    }
    lock.lock();
  }
}

}  // namespace tarvik::server
