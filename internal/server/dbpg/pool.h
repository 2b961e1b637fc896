#pragma once
// A pool of libpq connections to one configured database, opened on demand, and the lease by
// which a task holds one connection.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/settings/model.h"

struct pg_conn;
struct pg_cancel;

namespace tarvik::dbpg {

class Pool;

// A connection owned outright (a listener's or a scheduler's lock holder); closed when dropped.
struct ConnFinish {
  void operator()(pg_conn* c) const;
};
using OwnedConn = std::unique_ptr<pg_conn, ConnFinish>;

// One connection held from a pool; leaving scope gives it back. A connection that is broken or
// still inside a transaction is closed instead of reused (the server rolls the transaction back).
class Lease {
public:
  Lease() = default;
  Lease(Lease&& o) noexcept { *this = std::move(o); }
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { Release(); }

  pg_conn* get() const { return conn_; }
  const std::shared_ptr<Pool>& pool() const { return pool_; }
  explicit operator bool() const { return conn_ != nullptr; }
  // Asks the server to cancel the statement running on this connection (any thread may call it).
  void Cancel() const;
  void Release();
  // Takes the connection out of the pool for good: the pool no longer counts it (a waiter may
  // open another in its place) and the caller owns it. The lease is empty afterwards.
  OwnedConn Detach();

private:
  friend class Pool;
  Lease(std::shared_ptr<Pool> pool, pg_conn* conn, pg_cancel* cancel, std::thread::id holder)
      : pool_(std::move(pool)), conn_(conn), cancel_(cancel), holder_(holder) {}
  std::shared_ptr<Pool> pool_;
  pg_conn* conn_ = nullptr;
  pg_cancel* cancel_ = nullptr;
  std::thread::id holder_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
  // How long Acquire waits for a free connection of an exhausted pool before it answers an error.
  // Ten seconds: far above a normal statement's hold time, well below the client's patience.
  static constexpr std::chrono::milliseconds kDefaultAcquireTimeout{10'000};
  // Connections used when the entry's maxConns is 0.
  static constexpr int kDefaultMaxConns = 4;

  // Builds the connection settings of the entry (reading and checking its TLS files); opens
  // nothing.
  static global::Expected<std::shared_ptr<Pool>> Make(const settings::Database& entry);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Connections one task (thread) may hold of this pool at once without waiting: a handler's
  // three Conns, a named-text load with its pre-processing, and the journal.
  static constexpr int kMaxPerTask = 6;

  // Takes an idle connection or opens one. Only a task's first connection waits for the pool's
  // maxConns; a task that already holds one gets further ones (loading a named text,
  // journalling, a handler's second Conn) at once, beyond maxConns, up to kMaxPerTask. So two
  // requests each holding one connection of a small pool never wait on each other; the pool
  // opens at most maxConns first connections plus the nested ones of their holders. Waits at
  // most timeout (kDefaultAcquireTimeout when not given); stop ends the wait.
  global::Expected<Lease> Acquire(std::stop_token stop = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  const std::string& DatabaseId() const { return databaseId_; }
  // The entry's timeZone: the zone every connection of the pool runs with (empty: the server's).
  const std::string& TimeZone() const { return timeZone_; }
  int MaxConns() const { return maxConns_; }
  void SetAcquireTimeout(std::chrono::milliseconds t);
  // Connections open now (held and idle).
  int OpenConnections() const;

private:
  friend class Lease;
  Pool() = default;
  global::Expected<pg_conn*> Connect() const;
  void Return(pg_conn* conn, std::thread::id holder);
  void Forget(std::thread::id holder);

  struct Idle {
    pg_conn* conn;
    std::chrono::steady_clock::time_point since;
  };

  std::string databaseId_;
  std::string timeZone_;
  std::vector<std::pair<std::string, std::string>> keywords_;
  int maxConns_ = kDefaultMaxConns;
  std::chrono::milliseconds maxIdle_{0};  // 0: idle connections stay open

  mutable std::mutex mu_;
  std::condition_variable_any freed_;
  std::vector<Idle> idle_;
  int open_ = 0;
  std::map<std::thread::id, int> heldBy_;
  std::chrono::milliseconds acquireTimeout_ = kDefaultAcquireTimeout;
};

}  // namespace tarvik::dbpg
