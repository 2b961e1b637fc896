#pragma once
// Leadership of one database's jobs among the servers that share it: a connection taken out of
// the pool for good holds a session advisory lock; the holder leads until that connection fails.
// One lock for the whole life of the lead, not one per run: a 50 ms job would end before a peer
// with a slower clock fires, and both would run it.

#include <mutex>
#include <string>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/dbpg/pool.h"
#include "pkg/global/error.h"

namespace tarvik::jobs {

class Leadership {
public:
  Leadership(std::string databaseId, dbpg::AdvisoryKey key) : databaseId_(std::move(databaseId)), key_(key) {}

  // True while this instance leads. A held lock is checked with "select 1" first; a failed check
  // drops it and the lock is tried again at once on a new connection (an error only when that
  // fails too: the lead is lost). Otherwise the lock is tried, on a connection kept for the next
  // tries (a kept connection that fails is replaced once). Errors: no connection, a failed try.
  global::Expected<bool> Lead();
  // Gives the lock up (the connection is closed).
  void Release();

private:
  // Tries the lock; mu_ is held.
  global::Expected<bool> Take();

  std::string databaseId_;
  dbpg::AdvisoryKey key_;
  std::mutex mu_;
  dbpg::OwnedConn conn_;
  bool held_ = false;
};

}  // namespace tarvik::jobs
