/*
 * Keeps one map from database id to pool behind a reader-writer lock. A lookup tries the shared
 * lock first and takes the exclusive one only when the id is missing, then makes the pool from its
 * configuration entry. Pools are held by shared pointers, so replacing one leaves its earlier
 * holders with a live pool.
 */
#include "internal/server/dbpg/registry.h"

#include <map>
#include <shared_mutex>

#include "pkg/gofmt/gofmt.h"
#include "pkg/settings/config.h"

namespace tarvik::dbpg {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<Pool>, std::less<>> pools;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

std::string ResolveId(std::string id) {
  if (id.empty() && settings::ProcessConfig()) id = settings::ProcessConfig()->Opts().Database;
  return id;
}

// Caller holds the registry's write lock.
global::Expected<std::shared_ptr<Pool>> ConnectByIdLocked(Registry& r, const std::string& id) {
  const auto& cfg = settings::ProcessConfig();
  const settings::Database* entry = nullptr;
  if (cfg) {
    for (const auto& d : cfg->Opts().Databases)
      if (d.Id == id) {
        entry = &d;
        break;
      }
  }
  if (!entry) return global::Error("database " + gofmt::Quote(id) + " is not found");
  if (entry->Disabled) return global::Error("database " + gofmt::Quote(id) + " is disabled in config");
  // Runs under the write lock, so other registry callers wait meanwhile; a failure registers
  // nothing and the next call tries again.
  auto pool = Pool::Make(*entry);
  if (!pool) return pool.error();
  r.pools[id] = *pool;
  return pool;
}

}  // namespace

global::Expected<std::shared_ptr<Pool>> PoolConnect(const settings::Database& entry) {
  auto pool = Pool::Make(entry);
  if (!pool) return pool.error();
  auto& r = TheRegistry();
  // Taken only once the pool is made, so lookups do not wait for that.
  std::unique_lock lock(r.mu);
  r.pools[entry.Id] = *pool;
  return pool;
}

global::Expected<std::shared_ptr<Pool>> PoolConnectById(std::string databaseId) {
  auto id = ResolveId(std::move(databaseId));
  auto& r = TheRegistry();
  std::unique_lock lock(r.mu);
  return ConnectByIdLocked(r, id);
}

global::Expected<std::shared_ptr<Pool>> GetPool(std::string databaseId) {
  auto id = ResolveId(std::move(databaseId));
  auto& r = TheRegistry();
  {
    std::shared_lock lock(r.mu);
    if (auto it = r.pools.find(id); it != r.pools.end()) return it->second;
  }
  std::unique_lock lock(r.mu);
  // Another caller may have registered the id between the two locks; without this second look its
  // pool would be replaced.
  if (auto it = r.pools.find(id); it != r.pools.end()) return it->second;
  return ConnectByIdLocked(r, id);
}

}  // namespace tarvik::dbpg
