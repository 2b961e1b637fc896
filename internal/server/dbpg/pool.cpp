#include "internal/server/dbpg/pool.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "internal/server/dbpg/notices.h"
#include "internal/server/dbpg/result_error.h"
#include "internal/server/dbpg/slot.h"
#include "internal/server/dbpg/tls_files.h"
#include "pkg/fiber/blocking.h"
#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/global/duration.h"

namespace tarvik::dbpg {
namespace {

constexpr const char* kApplicationName = "Tarvik ERP Server";

// A value of libpq's "options" (server command-line switches): blanks and backslashes are
// escaped by a backslash.
std::string EscapeOption(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == ' ' || c == '\\' || c == '\t') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// An idle connection has nothing to read; when its socket is readable the server has sent its
// farewell (restart, terminated backend, idle time-out) or closed it. Costs no round trip.
bool StillOpen(pg_conn* c) {
  pollfd p{PQsocket(c), POLLIN, 0};
  return p.fd >= 0 && PQstatus(c) == CONNECTION_OK && poll(&p, 1, 0) == 0;
}

std::shared_ptr<pg_cancel> MakeCancel(pg_conn* c) {
  return std::shared_ptr<pg_cancel>(PQgetCancel(c), [](pg_cancel* x) {
    if (x) PQfreeCancel(x);
  });
}

}  // namespace

struct Pool::Waiter {
  int need = 0;
  std::chrono::steady_clock::time_point since;  // in the queue since
  std::chrono::steady_clock::time_point order;  // its work began (fiber::StartedAt)
  std::vector<Idle> granted;
  int toOpen = 0;
  bool served = false;
  fiber::Parker parker;
  int Has() const { return static_cast<int>(granted.size()) + toOpen; }
};

void ConnFinish::operator()(pg_conn* c) const { PQfinish(c); }

PooledConn::PooledConn(pg_conn* c) : conn(c), cancel(MakeCancel(c)) {}

PooledConn::~PooledConn() {
  if (conn) PQfinish(conn);
}

Slot::Slot(std::shared_ptr<Pool> p, std::unique_ptr<PooledConn> c)
    : pool(std::move(p)), pc(std::move(c)), watch(PQsocket(pc->conn)) {}

Slot::~Slot() {
  watch.Reset(-1);  // off the reactor before libpq may close the socket
  if (pc) pool->Return(std::move(pc));
}

pg_conn* Lease::get() const { return slot_ && slot_->pc ? slot_->pc->conn : nullptr; }

const std::shared_ptr<Pool>& Lease::pool() const {
  static const std::shared_ptr<Pool> none;
  return slot_ ? slot_->pool : none;
}

fiber::FdWatch& Lease::Watch() const { return slot_->watch; }
PooledConn& Lease::Pooled() const { return *slot_->pc; }

void Lease::Cancel() const {
  if (!slot_ || !slot_->pc || !slot_->pc->cancel) return;
  fiber::PostBlocking([cancel = slot_->pc->cancel] {
    char err[256];
    PQcancel(cancel.get(), err, sizeof err);
  });
}

OwnedConn Lease::Detach() {
  if (!slot_ || !slot_->pc) return nullptr;
  auto slot = std::move(slot_);
  slot->watch.Reset(-1);
  OwnedConn owned(std::exchange(slot->pc->conn, nullptr));
  slot->pc.reset();
  slot->pool->Forget();
  return owned;
}

global::Status Lease::Reconnect() {
  if (!slot_ || !slot_->pc) return global::Error("соединение с базой данных закрыто");
  slot_->watch.Reset(-1);
  slot_->pc.reset();
  auto c = slot_->pool->Connect();
  if (!c) {
    slot_->pool->Forget();
    slot_.reset();
    return c.error();
  }
  slot_->pc = std::make_unique<PooledConn>(*c);
  slot_->watch.Reset(PQsocket(*c));
  return global::Status::Ok();
}

Lease Lease::Nested() const {
  auto idleOutsideTx = [](const std::shared_ptr<Slot>& s) {
    return s && s->pc && PQtransactionStatus(s->pc->conn) == PQTRANS_IDLE;
  };
  if (idleOutsideTx(slot_)) return Lease(slot_);
  if (slot_ && slot_->acquisition) {
    for (const auto& weak : slot_->acquisition->slots) {
      auto s = weak.lock();
      if (s != slot_ && idleOutsideTx(s)) return Lease(std::move(s));
    }
  }
  return Lease();
}

global::Expected<std::shared_ptr<Pool>> Pool::Make(const settings::Database& e) {
  std::shared_ptr<Pool> p(new Pool);
  p->databaseId_ = e.Id;
  p->timeZone_ = e.TimeZone;
  auto& kw = p->keywords_;
  kw = {{"host", e.Host},
        {"port", std::to_string(e.Port)},
        {"dbname", e.Base},
        {"user", e.User},
        {"password", e.Password},
        {"application_name", kApplicationName},
        {"client_encoding", "UTF8"}};
  // Literal rendering of text parameters is exact only with standard-conforming strings.
  std::string options = "-c standard_conforming_strings=on";
  if (!e.TimeZone.empty()) options += " -c TimeZone=" + EscapeOption(e.TimeZone);
  kw.emplace_back("options", options);
  if (e.TLS.Enabled) {
    if (auto st = CheckTlsFiles(e.TLS.RootCA, e.TLS.CertFile, e.TLS.KeyFile); !st) return st.error();
    kw.insert(kw.end(), {{"sslmode", "verify-full"},
                         {"sslrootcert", e.TLS.RootCA},
                         {"sslcert", e.TLS.CertFile},
                         {"sslkey", e.TLS.KeyFile}});
  } else {
    kw.emplace_back("sslmode", "disable");
  }
  if (e.MaxConns > 0) p->maxConns_ = e.MaxConns;
  if (!e.MaxConnIdleTime.empty()) {
    auto idle = global::ParseDuration(e.MaxConnIdleTime);
    if (!idle) return idle.error();
    p->maxIdle_ = std::chrono::duration_cast<std::chrono::milliseconds>(*idle);
  }
  return p;
}

Pool::~Pool() = default;

void Pool::SetAcquireTimeout(std::chrono::milliseconds t) {
  std::lock_guard lock(mu_);
  acquireTimeout_ = t;
}

int Pool::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

int Pool::IdleConnections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(idle_.size());
}

// Opens one connection without holding a thread: libpq's non-blocking start, then its polling,
// waiting on the socket in between.
global::Expected<pg_conn*> Pool::Connect() const {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : keywords_) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  auto fail = [&](pg_conn* c) -> global::Error {
    std::string msg = ConnError(c);
    PQfinish(c);
    return global::Error("failed to connect to database \"" + databaseId_ + "\": " + msg);
  };
  pg_conn* c = PQconnectStartParams(keys.data(), values.data(), 0);
  if (!c || PQstatus(c) == CONNECTION_BAD) return fail(c);
  const auto deadline = fiber::Clock::now() + kConnectTimeout;
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) return fail(c);
    // A fresh watch each round: libpq may move to another socket while it connects.
    fiber::FdWatch watch(PQsocket(c));
    if (watch.Wait(st == PGRES_POLLING_READING, st == PGRES_POLLING_WRITING, deadline) == fiber::WaitResult::Timeout) {
      PQfinish(c);
      return global::Error("failed to connect to database \"" + databaseId_ + "\": timeout expired");
    }
    st = PQconnectPoll(c);
  }
  if (PQsetnonblocking(c, 1) != 0) return fail(c);
  LogNotices(c, databaseId_);
  const char* scs = PQparameterStatus(c, "standard_conforming_strings");
  if (!scs || std::strcmp(scs, "on") != 0) {
    PQfinish(c);
    return global::Error("database \"" + databaseId_ + "\" refuses standard_conforming_strings = on");
  }
  return c;
}

void Pool::Fill(Waiter& w) {
  while (w.Has() < w.need) {
    if (!idle_.empty()) {
      w.granted.push_back(std::move(idle_.back()));  // the most recently used: its caches are warm
      idle_.pop_back();
    } else if (open_ < maxConns_) {
      ++open_;
      ++w.toOpen;
    } else {
      break;
    }
  }
}

bool Pool::Available(int need) const { return int(idle_.size()) + (maxConns_ - open_) >= need; }

bool Pool::HeadStarving(std::chrono::steady_clock::time_point now) const {
  return !waiters_.empty() && now - waiters_.front()->since >= kHandOffAfter;
}

bool Pool::OlderThanWaiters(std::chrono::steady_clock::time_point order) const {
  return waiters_.empty() || order < waiters_.front()->order;
}

void Pool::Enqueue(Waiter& w) {
  auto at = std::upper_bound(waiters_.begin(), waiters_.end(), w.order,
                             [](auto order, const Waiter* other) { return order < other->order; });
  waiters_.insert(at, &w);
}

void Pool::ServeWaiters() {
  const auto now = std::chrono::steady_clock::now();
  // Waiters that have waited long are handed what comes free, in order (partly, until complete).
  while (HeadStarving(now)) {
    Waiter* head = waiters_.front();
    Fill(*head);
    if (head->Has() < head->need) return;
    waiters_.pop_front();
    head->served = true;
    head->parker.Unpark();  // under mu_: the waiter cannot leave before this returns
  }
  // Otherwise wake, in order, those that what is free could serve; they take it if still free.
  int free = int(idle_.size()) + (maxConns_ - open_);
  for (Waiter* w : waiters_) {
    if (free <= 0) break;
    if (w->need > free) continue;
    free -= w->need;
    w->parker.Unpark();
  }
}

bool Pool::Usable(const Idle& i) const {
  const auto idleFor = std::chrono::steady_clock::now() - i.since;
  if (maxIdle_.count() > 0 && idleFor > maxIdle_) return false;
  return idleFor < kCheckIdleAfter || StillOpen(i.pc->conn);
}

global::Expected<Lease> Pool::Acquire(std::stop_token stop, std::optional<std::chrono::milliseconds> timeout) {
  auto leases = AcquireMany(1, std::move(stop), timeout);
  if (!leases) return leases.error();
  return std::move(leases->front());
}

global::Expected<std::vector<Lease>> Pool::AcquireMany(int k, std::stop_token stop,
                                                       std::optional<std::chrono::milliseconds> timeout) {
  if (k < 1) k = 1;
  Waiter w;
  w.need = std::min(k, maxConns_);
  w.order = fiber::StartedAt();
  std::chrono::milliseconds wait;
  {
    std::unique_lock lock(mu_);
    wait = timeout.value_or(acquireTimeout_);
    const auto deadline = fiber::Clock::now() + wait;
    const auto now = std::chrono::steady_clock::now();
    if (Available(w.need) && (!HeadStarving(now) || OlderThanWaiters(w.order))) {
      Fill(w);  // all of it is free, and nobody older has waited long
    } else {
      w.since = now;
      Enqueue(w);
      while (true) {
        lock.unlock();
        auto result = w.parker.Park(deadline, stop);
        lock.lock();
        if (w.served) break;  // handed over in arrival order
        if (Available(w.need) && (waiters_.front() == &w || !HeadStarving(std::chrono::steady_clock::now()))) {
          waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
          Fill(w);
          break;
        }
        if (result == fiber::WaitResult::Ready) continue;  // woken, but another took it first
        // Timed out or stopped before enough came free: give back what was set aside.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
        for (auto& i : w.granted) idle_.push_back(std::move(i));
        open_ -= w.toOpen;
        ServeWaiters();
        lock.unlock();
        if (result == fiber::WaitResult::Stopped || stop.stop_requested())
          return global::Error("acquiring a connection to database \"" + databaseId_ + "\" was cancelled");
        return global::Error("no free connection to database \"" + databaseId_ + "\" within " +
                             std::to_string(wait.count()) + " ms");
      }
    }
  }

  // The connections are ours now; dead or aged idle ones are replaced by new ones.
  std::vector<std::unique_ptr<PooledConn>> conns;
  int toOpen = w.toOpen;
  for (auto& i : w.granted) {
    if (Usable(i))
      conns.push_back(std::move(i.pc));
    else
      ++toOpen;  // closed as i goes
  }
  w.granted.clear();
  for (int n = 0; n < toOpen; ++n) {
    auto c = Connect();
    if (!c) {
      for (auto& done : conns) Return(std::move(done));
      {
        std::lock_guard lock(mu_);
        open_ -= toOpen - n;
        ServeWaiters();
      }
      return c.error();
    }
    conns.push_back(std::make_unique<PooledConn>(*c));
  }

  auto acquisition = std::make_shared<Acquisition>();
  std::vector<std::shared_ptr<Slot>> slots;
  for (auto& c : conns) {
    auto slot = std::make_shared<Slot>(shared_from_this(), std::move(c));
    slot->acquisition = acquisition;
    acquisition->slots.push_back(slot);
    slots.push_back(std::move(slot));
  }
  std::vector<Lease> leases;
  leases.reserve(k);
  for (int i = 0; i < k; ++i) leases.push_back(Lease(slots[i % slots.size()]));
  return leases;
}

void Pool::Return(std::unique_ptr<PooledConn> pc) {
  const bool reusable = PQstatus(pc->conn) == CONNECTION_OK && PQtransactionStatus(pc->conn) == PQTRANS_IDLE;
  if (!reusable) pc.reset();
  std::lock_guard lock(mu_);
  if (!reusable) {
    --open_;
    ServeWaiters();
    return;
  }
  idle_.push_back({std::move(pc), std::chrono::steady_clock::now()});
  // Work older than every waiter most often asks again at once for its next step: the waiters are
  // served once it has given its thread back, so that step does not queue behind younger work.
  if (fiber::InFiber() && !waiters_.empty() && OlderThanWaiters(fiber::StartedAt())) {
    fiber::Later([self = shared_from_this()] {
      std::lock_guard later(self->mu_);
      self->ServeWaiters();
    });
    return;
  }
  ServeWaiters();
}

void Pool::Forget() {
  std::lock_guard lock(mu_);
  --open_;
  ServeWaiters();
}

}  // namespace tarvik::dbpg
