#pragma once
// The cron engine: entries of a schedule and a function; one thread sleeps until the earliest
// firing, and every firing runs on a thread of its own (firings of one entry may overlap).

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "pkg/cron/clock.h"
#include "pkg/cron/schedule.h"
#include "pkg/cron/tasks.h"

namespace tarvik::cron {

using EntryId = int64_t;

class Cron {
public:
  explicit Cron(std::shared_ptr<Clock> clock = DefaultClock());
  // Stops the engine; running firings are not awaited.
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds an entry, safe while the engine runs; its first firing is the schedule's next after now.
  EntryId Add(Schedule schedule, std::function<void()> fn);
  // Removes an entry; an unknown id does nothing. A firing already started runs on.
  void Remove(EntryId id);
  size_t Size() const;
  void Start();
  // No further firings; the handle completes when the firings running now have ended.
  std::shared_future<void> Stop();

private:
  struct Entry {
    Schedule schedule;
    std::function<void()> fn;
    std::optional<Instant> next;
  };
  void Loop();
  void WakeLocked();

  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::map<EntryId, Entry> entries_;
  EntryId lastId_ = 0;
  bool running_ = false;
  bool stopped_ = false;
  std::stop_source wake_;
  std::thread loop_;
  TaskGroup firings_;
};

}  // namespace tarvik::cron
