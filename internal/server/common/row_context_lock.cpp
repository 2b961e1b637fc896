/*
 * Hands out one lock per key, which a Guard holds and releases. A free key is taken at once;
 * otherwise the caller queues and parks until Unlock grants it the key or its stop token fires.
 */
#include "internal/server/common/row_context_lock.h"

#include <algorithm>

namespace tarvik::common {

RowContextLocks::Guard& RowContextLocks::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    // The lock already held is given up before the other one is taken over.
    Release();
    owner_ = std::exchange(o.owner_, nullptr);
    key_ = std::move(o.key_);
  }
  return *this;
}

void RowContextLocks::Guard::Release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->Unlock(key_);
}

global::Expected<RowContextLocks::Guard> RowContextLocks::Lock(const std::string& key, std::stop_token stop) {
  auto me = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mu_);
    auto [it, fresh] = held_.try_emplace(key);
    if (fresh) return Guard(this, key);
    it->second.waiters.push_back(me);
  }
  while (true) {
    const auto r = me->parker.Park(fiber::kNoDeadline, stop);
    std::lock_guard lock(mu_);
    // The grant is tested before the stop: a waiter granted just as it is stopped already owns the
    // key, and returning an error would leave it locked for good.
    if (me->granted) return Guard(this, key);
    if (r == fiber::WaitResult::Stopped) {
      auto& w = held_[key].waiters;
      w.erase(std::remove(w.begin(), w.end(), me), w.end());
      return global::Error("запрос отменён");
    }
  }
}

void RowContextLocks::Unlock(const std::string& key) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(key);
    if (it == held_.end()) return;
    if (it->second.waiters.empty()) {
      held_.erase(it);
      return;
    }
    // The entry stays in held_ during the handover, so a newcomer queues behind instead of seizing
    // the key.
    next = std::move(it->second.waiters.front());
    it->second.waiters.pop_front();
    next->granted = true;
  }
  next->parker.Unpark();
}

RowContextLocks& RowContextLocks::Shared() {
  static RowContextLocks locks;
  return locks;
}

}  // namespace tarvik::common
