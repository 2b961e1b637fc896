#include "internal/server/jobs/leader.h"

#include "internal/server/dbpg/advisory_lock.h"
#include "internal/server/dbpg/registry.h"

namespace tarvik::jobs {

global::Expected<bool> Leadership::Lead() {
  std::lock_guard lock(mu_);
  if (held_) {
    if (auto ping = dbpg::FirstCellOn(conn_.get(), "select 1"); ping) return true;
    else {
      conn_.reset();
      held_ = false;
      return global::Error("the lead of the jobs of database \"" + databaseId_ + "\" is lost: " + ping.error().Message());
    }
  }
  if (!conn_) {
    auto pool = dbpg::GetPool(databaseId_);
    if (!pool) return pool.error();
    auto lease = (*pool)->Acquire();
    if (!lease) return lease.error();
    conn_ = lease->Detach();
  }
  auto got = dbpg::TryAdvisoryLock(conn_.get(), key_);
  if (!got) {
    conn_.reset();
    return got.error();
  }
  held_ = *got;
  return held_;
}

void Leadership::Release() {
  std::lock_guard lock(mu_);
  conn_.reset();
  held_ = false;
}

}  // namespace tarvik::jobs
