#pragma once
// One pooled connection while it is lent: the libpq connection, its cancel request (made once
// per connection), the watch of its socket, and the acquisition it belongs to. The last lease on
// it gives it back. Private to dbpg.

#include <memory>
#include <vector>

#include "internal/server/dbpg/pool.h"
#include "pkg/fiber/wait.h"

struct pg_cancel;

namespace tarvik::dbpg {

// The connections of one acquisition, for finding a held connection for nested work.
struct Acquisition {
  std::vector<std::weak_ptr<Slot>> slots;
};

struct Slot {
  Slot(std::shared_ptr<Pool> p, pg_conn* c, std::shared_ptr<pg_cancel> cancel)
      : pool(std::move(p)), conn(c), cancel(std::move(cancel)), watch(PQsocketOf(c)) {}
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  static int PQsocketOf(pg_conn* c);

  std::shared_ptr<Pool> pool;
  pg_conn* conn;  // null once detached
  std::shared_ptr<pg_cancel> cancel;
  fiber::FdWatch watch;
  std::shared_ptr<Acquisition> acquisition;
};

}  // namespace tarvik::dbpg
