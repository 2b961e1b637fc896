#pragma once
// The elastic pool that runs request handlers: a thread is added when a task finds no idle one
// (up to a bound), and a thread idle for a while retires, so an idle server holds no worker.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tarvik::httpserver {

class WorkerPool {
public:
  // max_threads: the bound; idle_timeout: how long an idle thread waits before it retires.
  explicit WorkerPool(size_t max_threads, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Runs the queued tasks, then waits for every thread to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; it runs as soon as a thread is free (a new one while below the bound).
  void Submit(std::function<void()> task);

  size_t Threads() const;
  size_t Busy() const;

private:
  void Work();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tarvik::httpserver
