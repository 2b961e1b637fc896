#pragma once
// A pooled connection and, while it is lent, the slot that holds it: the libpq connection, its
// cancel request and prepared statements (both kept with the connection for its life), the watch
// of its socket, and the acquisition it was lent in. The last lease on a slot gives the
// connection back. Private to dbpg.

#include <memory>
#include <vector>

#include "internal/server/dbpg/pool.h"
#include "internal/server/dbpg/statement_cache.h"
#include "pkg/fiber/wait.h"

struct pg_cancel;

namespace tarvik::dbpg {

struct PooledConn {
  explicit PooledConn(pg_conn* c);
  ~PooledConn();  // closes the connection unless it was taken out
  PooledConn(const PooledConn&) = delete;
  PooledConn& operator=(const PooledConn&) = delete;

  pg_conn* conn;
  std::shared_ptr<pg_cancel> cancel;
  StatementCache statements;
};

// The connections of one acquisition, for finding a held connection for nested work.
struct Acquisition {
  std::vector<std::weak_ptr<Slot>> slots;
};

struct Slot {
  Slot(std::shared_ptr<Pool> p, std::unique_ptr<PooledConn> c);
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  std::shared_ptr<Pool> pool;
  std::unique_ptr<PooledConn> pc;  // null once detached
  fiber::FdWatch watch;
  std::shared_ptr<Acquisition> acquisition;
};

}  // namespace tarvik::dbpg
