#pragma once
// The scheduler registry of the program: database id to that database's job scheduler, safe for
// simultaneous reads and writes (the start-up fills it, the listener of scheduler changes reads
// it).

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::jobs {
class Scheduler;
}

namespace tarvik::common {

class SchedulerRegistry {
public:
  // Stores the scheduler under the id, replacing an earlier one.
  void Set(const std::string& databaseId, std::shared_ptr<jobs::Scheduler> scheduler) {
    std::unique_lock lock(mu_);
    schedulers_[databaseId] = std::move(scheduler);
  }
  // The scheduler of the id; null when none is registered.
  std::shared_ptr<jobs::Scheduler> Get(std::string_view databaseId) const {
    std::shared_lock lock(mu_);
    auto it = schedulers_.find(databaseId);
    return it == schedulers_.end() ? nullptr : it->second;
  }
  // Every registered scheduler, in the order of their ids.
  std::vector<std::shared_ptr<jobs::Scheduler>> All() const {
    std::shared_lock lock(mu_);
    std::vector<std::shared_ptr<jobs::Scheduler>> out;
    for (const auto& [id, s] : schedulers_) out.push_back(s);
    return out;
  }

private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<jobs::Scheduler>, std::less<>> schedulers_;
};

}  // namespace tarvik::common
