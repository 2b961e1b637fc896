#pragma once
// Tasks each on a thread of its own, counted so that a stop can wait until the running ones end.

#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace tarvik::cron {

class TaskGroup {
public:
  TaskGroup();
  // Does not wait: running tasks keep what they need alive.
  ~TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a new thread; false (fn not run) once the group is closed or when no thread can be
  // made. An exception leaving fn ends only that task.
  bool Go(std::function<void()> fn);
  // Takes no more tasks; the handle completes when every task started before has ended.
  std::shared_future<void> Close();
  int Running() const;

private:
  struct State {
    mutable std::mutex mu;
    int running = 0;
    bool closed = false;
    bool done = false;
    std::promise<void> promise;
    std::shared_future<void> future;
    void FinishOne();
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarvik::cron
