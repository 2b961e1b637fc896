#include "internal/server/dbpg/pool.h"

#include <libpq-fe.h>

#include <poll.h>

#include <cstring>

#include "internal/server/dbpg/result_error.h"
#include "internal/server/dbpg/tls_files.h"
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

}  // namespace

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = std::move(o.pool_);
    conn_ = std::exchange(o.conn_, nullptr);
    cancel_ = std::exchange(o.cancel_, nullptr);
    holder_ = o.holder_;
  }
  return *this;
}

void Lease::Cancel() const {
  if (!cancel_) return;
  char err[256];
  PQcancel(cancel_, err, sizeof err);
}

void Lease::Release() {
  if (!conn_) return;
  if (cancel_) PQfreeCancel(std::exchange(cancel_, nullptr));
  pool_->Return(std::exchange(conn_, nullptr), holder_);
  pool_.reset();
}

void ConnFinish::operator()(pg_conn* c) const { PQfinish(c); }

OwnedConn Lease::Detach() {
  if (!conn_) return nullptr;
  if (cancel_) PQfreeCancel(std::exchange(cancel_, nullptr));
  OwnedConn owned(std::exchange(conn_, nullptr));
  pool_->Forget(holder_);
  pool_.reset();
  return owned;
}

global::Expected<std::shared_ptr<Pool>> Pool::Make(const settings::Database& e) {
  std::shared_ptr<Pool> p(new Pool);
  p->databaseId_ = e.Id;
  auto& kw = p->keywords_;
  kw = {{"host", e.Host},
        {"port", std::to_string(e.Port)},
        {"dbname", e.Base},
        {"user", e.User},
        {"password", e.Password},
        {"application_name", kApplicationName},
        {"client_encoding", "UTF8"},
        {"connect_timeout", "10"}};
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

Pool::~Pool() {
  for (auto& i : idle_) PQfinish(i.conn);
}

void Pool::SetAcquireTimeout(std::chrono::milliseconds t) {
  std::lock_guard lock(mu_);
  acquireTimeout_ = t;
}

int Pool::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

global::Expected<pg_conn*> Pool::Connect() const {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : keywords_) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* c = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    std::string msg = ConnError(c);
    PQfinish(c);
    return global::Error("failed to connect to database \"" + databaseId_ + "\": " + msg);
  }
  const char* scs = PQparameterStatus(c, "standard_conforming_strings");
  if (!scs || std::strcmp(scs, "on") != 0) {
    PQfinish(c);
    return global::Error("database \"" + databaseId_ + "\" refuses standard_conforming_strings = on");
  }
  return c;
}

global::Expected<Lease> Pool::Acquire(std::stop_token stop, std::optional<std::chrono::milliseconds> timeout) {
  using clock = std::chrono::steady_clock;
  const auto holder = std::this_thread::get_id();
  std::unique_lock lock(mu_);
  const auto deadline = clock::now() + timeout.value_or(acquireTimeout_);
  std::vector<pg_conn*> stale;
  pg_conn* conn = nullptr;
  bool opening = false;
  while (true) {
    auto now = clock::now();
    while (!idle_.empty()) {
      Idle i = idle_.back();
      idle_.pop_back();
      if ((maxIdle_.count() > 0 && now - i.since > maxIdle_) || !StillOpen(i.conn)) {
        stale.push_back(i.conn);
        --open_;
        continue;
      }
      conn = i.conn;
      break;
    }
    if (conn) break;
    auto held = heldBy_.find(holder);
    const bool nested = held != heldBy_.end() && held->second < kMaxPerTask;
    if (open_ < maxConns_ || nested) {
      ++open_;
      opening = true;
      break;
    }
    auto ready = [&] { return !idle_.empty() || open_ < maxConns_; };
    if (stop.stop_requested() || !freed_.wait_until(lock, stop, deadline, ready)) break;
  }
  if (conn || opening) ++heldBy_[holder];
  lock.unlock();
  for (auto* s : stale) PQfinish(s);

  if (!conn && !opening) {
    if (stop.stop_requested()) return global::Error("acquiring a connection to database \"" + databaseId_ + "\" was cancelled");
    return global::Error("no free connection to database \"" + databaseId_ + "\" within " +
                         std::to_string(timeout.value_or(acquireTimeout_).count()) + " ms");
  }
  if (opening) {
    auto c = Connect();
    if (!c) {
      lock.lock();
      --open_;
      if (--heldBy_[holder] == 0) heldBy_.erase(holder);
      lock.unlock();
      freed_.notify_one();
      return c.error();
    }
    conn = *c;
  }
  return Lease(shared_from_this(), conn, PQgetCancel(conn), holder);
}

void Pool::Forget(std::thread::id holder) {
  {
    std::lock_guard lock(mu_);
    if (auto it = heldBy_.find(holder); it != heldBy_.end() && --it->second == 0) heldBy_.erase(it);
    --open_;
  }
  freed_.notify_one();
}

void Pool::Return(pg_conn* conn, std::thread::id holder) {
  const bool reusable = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (!reusable) PQfinish(conn);
  {
    std::lock_guard lock(mu_);
    if (auto it = heldBy_.find(holder); it != heldBy_.end() && --it->second == 0) heldBy_.erase(it);
    if (reusable)
      idle_.push_back({conn, std::chrono::steady_clock::now()});
    else
      --open_;
  }
  freed_.notify_one();
}

}  // namespace tarvik::dbpg
