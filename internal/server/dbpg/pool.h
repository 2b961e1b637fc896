#pragma once
// A pool of libpq connections to one configured database, opened on demand, and the lease by
// which a task holds its connections.
//
// The rule of the pool: idle, lent and opening connections together never exceed the entry's
// maxConns. A task that needs k connections takes them as one acquisition, all or none (so no
// task ever waits while holding part of what it needs, and two tasks cannot deadlock on each
// other's halves); a k above maxConns shares maxConns among its leases, since one task runs one
// statement at a time. Work nested in a task's statements (loading a named text, the error
// journal) runs on a connection the task already holds while that connection is outside a
// transaction, and never asks the pool again unless every held connection is inside one.
// Waiters queue in the order their work began (a request's coroutine: when the request's handlers
// started), so a request that has had its first step is served before requests that have not.
// A freed connection goes to whoever asks first (most often the task that gave it back, asking for
// its next step) and wakes the waiters that could now be served; once the first waiter has waited
// kHandOffAfter, freed connections are handed to the waiters in that order instead, and only work
// older than every waiter may take one past them (a task giving a connection back keeps it for its
// next step then), so nobody starves. A waiting request coroutine is suspended, never a thread.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/settings/model.h"

struct pg_conn;

namespace tarvik::fiber {
class FdWatch;
class Parker;
}  // namespace tarvik::fiber

namespace tarvik::dbpg {

class Pool;
struct Slot;
struct PooledConn;

// A connection owned outright (a listener's or a scheduler's lock holder); closed when dropped.
struct ConnFinish {
  void operator()(pg_conn* c) const;
};
using OwnedConn = std::unique_ptr<pg_conn, ConnFinish>;

// One connection held from a pool; the connection goes back when the last lease on it ends. A
// connection that is broken or still inside a transaction is closed instead of reused (the
// server rolls the transaction back).
class Lease {
public:
  Lease() = default;

  pg_conn* get() const;
  const std::shared_ptr<Pool>& pool() const;
  explicit operator bool() const { return slot_ != nullptr; }
  // Asks the server to cancel the statement running on this connection; returns at once (the
  // request goes out from a blocking thread). Any thread may call it.
  void Cancel() const;
  void Release() { slot_.reset(); }
  // Takes the connection out of the pool for good: the pool no longer counts it (a waiter may
  // open another in its place) and the caller owns it. Every lease on it is empty afterwards.
  OwnedConn Detach();
  // Replaces the connection, whose backend has gone, by a new one of the same pool (its place
  // in the pool's count is kept). On failure the lease is empty.
  global::Status Reconnect();
  // Readiness of the connection's socket, for running statements without holding a thread.
  fiber::FdWatch& Watch() const;
  // The connection with what it keeps for its life (prepared statements).
  PooledConn& Pooled() const;
  // A lease for nested work: on this connection when it is outside a transaction, else on
  // another connection of the same acquisition that is; empty when there is none.
  Lease Nested() const;

private:
  friend class Pool;
  explicit Lease(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
  // How long acquiring waits for free connections of an exhausted pool before it answers an
  // error. Ten seconds: far above a normal statement's hold time, well below a client's patience.
  static constexpr std::chrono::milliseconds kDefaultAcquireTimeout{10'000};
  // Connections used when the entry's maxConns is 0.
  static constexpr int kDefaultMaxConns = 4;
  // Opening a connection (TCP, TLS, authentication) may take this long.
  static constexpr std::chrono::seconds kConnectTimeout{10};
  // An idle connection is checked for a closed socket before it is lent once it has been idle
  // this long (a server restart or an idle time-out closes it); younger ones are lent unchecked.
  static constexpr std::chrono::seconds kCheckIdleAfter{5};
  // After this wait the first waiter is served before anyone else (see the rule above).
  static constexpr std::chrono::milliseconds kHandOffAfter{5};

  // Builds the connection settings of the entry (reading and checking its TLS files); opens
  // nothing.
  static global::Expected<std::shared_ptr<Pool>> Make(const settings::Database& entry);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // One connection. Waits at most timeout (kDefaultAcquireTimeout when not given); stop ends the
  // wait.
  global::Expected<Lease> Acquire(std::stop_token stop = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // k leases as one acquisition (see the rule above): all of them, or an error and none.
  global::Expected<std::vector<Lease>> AcquireMany(int k, std::stop_token stop = {},
                                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  const std::string& DatabaseId() const { return databaseId_; }
  // The entry's timeZone: the zone every connection of the pool runs with (empty: the server's).
  const std::string& TimeZone() const { return timeZone_; }
  int MaxConns() const { return maxConns_; }
  void SetAcquireTimeout(std::chrono::milliseconds t);
  // Connections open now (lent, idle and being opened).
  int OpenConnections() const;
  int IdleConnections() const;

private:
  friend struct Slot;
  friend class Lease;
  struct Idle {
    std::unique_ptr<PooledConn> pc;
    std::chrono::steady_clock::time_point since;
  };
  struct Waiter;

  Pool() = default;
  global::Expected<pg_conn*> Connect() const;
  // Gives the waiter what is free now: idle connections first, then room to open new ones.
  void Fill(Waiter& w);
  // Free now (idle, and room to open): mu_ held.
  bool Available(int need) const;
  // The first waiter has waited long enough to be served first: mu_ held.
  bool HeadStarving(std::chrono::steady_clock::time_point now) const;
  // Work that began at order began before every waiter's: mu_ held.
  bool OlderThanWaiters(std::chrono::steady_clock::time_point order) const;
  // Queues a waiter behind those whose work began no later than its own: mu_ held.
  void Enqueue(Waiter& w);
  // Serves waiting acquisitions in order; mu_ held.
  void ServeWaiters();
  void Return(std::unique_ptr<PooledConn> pc);
  void Forget();
  // Takes a granted idle connection into use, replacing it when it has died or aged out.
  bool Usable(const Idle& i) const;

  std::string databaseId_;
  std::string timeZone_;
  std::vector<std::pair<std::string, std::string>> keywords_;
  int maxConns_ = kDefaultMaxConns;
  std::chrono::milliseconds maxIdle_{0};  // 0: idle connections stay open

  mutable std::mutex mu_;
  std::vector<Idle> idle_;
  int open_ = 0;
  std::deque<Waiter*> waiters_;
  std::chrono::milliseconds acquireTimeout_ = kDefaultAcquireTimeout;
};

}  // namespace tarvik::dbpg
