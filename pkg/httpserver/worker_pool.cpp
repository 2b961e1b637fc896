/*
 * Runs queued tasks on detached threads, with one mutex guarding the queue and the counters.
 * Submit either starts a thread or wakes an idle one, and Work takes tasks from the front until it
 * retires or the pool stops. No thread is joined, so the destructor relies on threads_ reaching
 * zero.
 */
#include "pkg/httpserver/worker_pool.h"

#include <thread>

#include <spdlog/spdlog.h>

namespace tarvik::httpserver {

WorkerPool::WorkerPool(size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  // Threads already idle take the queued tasks; only what they cannot cover needs new ones.
  if (tasks_.size() > idle_ && threads_ < max_threads_) {
    // With one idle thread, a second task queued before it wakes makes 2 > 1 and adds a thread.
    ++threads_;
    std::thread([this] { Work(); }).detach();
  } else {
    cv_.notify_one();
  }
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t WorkerPool::Busy() const {
  std::lock_guard lock(mu_);
  return threads_ - idle_;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, idle_timeout_, [&] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long: retire
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("worker task failed: {}", e.what());
    } catch (...) {
      spdlog::error("worker task failed");
    }
    // Destroys the task's captures before the mutex is taken again, as their destructors may be
    // slow or call the pool.
    task = nullptr;
    lock.lock();
  }
  --threads_;
  // Notified under the mutex, so the destructor cannot leave its wait and destroy ended_ during
  // this call.
  ended_.notify_all();
}

}  // namespace tarvik::httpserver
