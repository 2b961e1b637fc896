#include "internal/server/jobs/leader.h"

#include "internal/server/dbpg/advisory_lock.h"
#include "internal/server/dbpg/registry.h"

namespace tarvik::jobs {

global::Expected<bool> Leadership::Lead() {
  std::lock_guard lock(mu_);
  if (held_) {
    auto ping = dbpg::FirstCellOn(conn_.get(), "select 1");
    if (ping) return true;
    conn_.reset();
    held_ = false;
    // The lock went with its connection (the database restarted, the backend was ended), so no
    // peer need hold it: it is sought again at once, and the run that asked goes ahead when it is
    // won. Only a peer that really took it meanwhile makes this run skip.
    auto again = Take();
    if (again) return *again;
    return global::Error("the lead of the jobs of database \"" + databaseId_ + "\" is lost: " + ping.error().Message() +
                         "; " + again.error().Message());
  }
  return Take();
}

global::Expected<bool> Leadership::Take() {
  while (true) {
    const bool kept = bool(conn_);
    if (!kept) {
      auto pool = dbpg::GetPool(databaseId_);
      if (!pool) return pool.error();
      auto lease = (*pool)->Acquire();
      if (!lease) return lease.error();
      conn_ = lease->Detach();
    }
    auto got = dbpg::TryAdvisoryLock(conn_.get(), key_);
    if (got) {
      held_ = *got;
      return held_;
    }
    conn_.reset();
    // A kept connection may have died under it since the last try: one more on a new one.
    if (!kept) return got.error();
  }
}

void Leadership::Release() {
  std::lock_guard lock(mu_);
  conn_.reset();
  held_ = false;
}

}  // namespace tarvik::jobs
