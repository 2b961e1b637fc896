#pragma once
// A fixed pool of workers over a bounded queue: Submit waits while the queue is full, and
// StopAndWait takes no further tasks and returns once the queued and running ones have finished.
// The mail and submit pools of the program are made of it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::server {

class TaskPool {
public:
  TaskPool(size_t workers, size_t queue_capacity);
  ~TaskPool();  // StopAndWait
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the pool is stopping (the task is not taken).
  bool Submit(std::function<void()> task);
  void StopAndWait();

private:
  void Work();

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable has_task_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarvik::server
