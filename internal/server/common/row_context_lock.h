#pragma once
// A lock per key held across suspensions: engine v2 calls that share a current-row context in
// the database (one user, table, client instance and owner) run one after another in this
// process. A waiting call suspends its coroutine (blocks a plain thread) and gives up when its
// stop token fires; the lock is handed to the next waiter in arrival order when released.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "pkg/fiber/wait.h"
#include "pkg/global/error.h"

namespace tarvik::common {

class RowContextLocks {
public:
  class Guard {
  public:
    Guard() = default;
    Guard(RowContextLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { Release(); }
    void Release();

  private:
    RowContextLocks* owner_ = nullptr;
    std::string key_;
  };

  // Waits for key; an error when stop fired first.
  global::Expected<Guard> Lock(const std::string& key, std::stop_token stop);

  // The locks of the process.
  static RowContextLocks& Shared();

private:
  struct Waiter {
    fiber::Parker parker;
    bool granted = false;
  };
  struct Entry {
    std::deque<std::shared_ptr<Waiter>> waiters;
  };
  void Unlock(const std::string& key);

  std::mutex mu_;
  std::map<std::string, Entry> held_;  // a key is held while it has an entry
};

}  // namespace tarvik::common
