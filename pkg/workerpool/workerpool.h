#pragma once
// A fixed set of workers fed by a bounded queue of tasks, in arrival order. Submit waits while
// the queue is full; StopAndWait refuses new tasks, lets every submitted one finish and then ends
// the workers. The mail and submit pools of the server are made of it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::workerpool {

inline constexpr std::string_view kStoppedText = "worker pool has been stopped and is no longer accepting tasks";

class Pool {
public:
  // maxWorkers below 1 counts as 1; a negative capacity counts as 0, and Submit then returns only
  // once a worker has taken the task. All workers start here and stay for the pool's life.
  Pool(int64_t maxWorkers, int64_t capacity);
  ~Pool();  // StopAndWait
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Returns once the task is taken by a worker or is among the first `capacity` waiting ones;
  // blocks the caller until then. Once StopAndWait has begun: kStoppedText.
  global::Status Submit(std::function<void()> task);
  // Idempotent; the first call drains the queue and joins the workers.
  void StopAndWait();

  size_t Workers() const { return workers_.size(); }
  size_t Capacity() const { return capacity_; }
  // Tasks that ended with an exception (caught here; the worker carries on).
  uint64_t FailedTasks() const;
  uint64_t CompletedTasks() const;  // failed ones included

private:
  void Work();

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable has_task_;
  std::condition_variable taken_cv_;
  std::deque<std::function<void()>> queue_;
  uint64_t submitted_ = 0;  // sequence number of the next task
  uint64_t taken_ = 0;      // tasks taken by workers; they are taken in sequence order
  uint64_t completed_ = 0;
  uint64_t failed_ = 0;
  bool stopping_ = false;
  std::once_flag joined_;
  std::vector<std::thread> workers_;
};

}  // namespace tarvik::workerpool
