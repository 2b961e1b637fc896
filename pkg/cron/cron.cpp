/*
 * Keeps entries with their next firing times and starts those that are due from a single loop
 * thread. Add and Remove change the map under mu_ and wake the loop so that it looks for the
 * earliest firing again. Start has no effect after Stop.
 */
#include "pkg/cron/cron.h"

namespace tarvik::cron {

Cron::Cron(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Cron::~Cron() { Stop(); }

void Cron::WakeLocked() {
  // A stop source cannot be reset once used, so the next sleep needs a fresh one.
  wake_.request_stop();
  wake_ = std::stop_source();
}

EntryId Cron::Add(Schedule schedule, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  EntryId id = ++lastId_;
  Entry e{std::move(schedule), std::move(fn), std::nullopt};
  if (running_) e.next = e.schedule.Next(clock_->Now());
  entries_.emplace(id, std::move(e));
  if (running_) WakeLocked();
  return id;
}

void Cron::Remove(EntryId id) {
  std::lock_guard lock(mu_);
  if (entries_.erase(id) && running_) WakeLocked();
}

size_t Cron::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Cron::Start() {
  std::lock_guard lock(mu_);
  if (running_ || stopped_) return;
  running_ = true;
  const auto now = clock_->Now();
  for (auto& [id, e] : entries_) e.next = e.schedule.Next(now);
  loop_ = std::thread([this] { Loop(); });
}

std::shared_future<void> Cron::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    WakeLocked();
  }
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
  return firings_.Close();
}

// Each wake runs every entry that is due and counts its next firing from the wake's time.
void Cron::Loop() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    const auto now = clock_->Now();
    std::optional<Instant> earliest;
    for (auto& [id, e] : entries_) {
      if (e.next && *e.next <= now) {
        firings_.Go(e.fn);
        // A loop that wakes three minutes late fires an every-minute entry once, not three times.
        e.next = e.schedule.Next(now);
      }
      if (e.next && (!earliest || *e.next < *earliest)) earliest = e.next;
    }
    // Taken under the lock, so a wake arriving between unlock and sleep still ends that sleep at
    // once.
    auto wake = wake_.get_token();
    lock.unlock();
    clock_->SleepUntil(earliest ? *earliest : Instant::max(), wake);
    lock.lock();
  }
}

}  // namespace tarvik::cron
