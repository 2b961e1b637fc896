/*
 * Carries messages and agent presence between servers over one PostgreSQL connection owned by the
 * listener. Publish and PresenceChanged may be called elsewhere: they only post jobs to the
 * mailbox, and the jobs run where the connection is, which is why held_ needs no lock. Outgoing
 * text is encoded into parts and sent with pg_notify; incoming payloads go through the assembler
 * and then to the deliver hook. Presence is kept by comparing the wanted keys with the locks held,
 * and a new connection starts that comparison from nothing.
 */
#include "internal/server/wsrelay/relay.h"

#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/dbpg/advisory_lock.h"

namespace tarvik::wsrelay {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// libpq ends its messages with a newline, which would break the log line.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

global::Status Checked(pg_conn* conn, const Result& r) {
  // libpq returns a null result when it could not send the command or ran out of memory. It counts
  // as a fatal error, and the text then comes from the connection, as there is no result to ask.
  const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  std::string message = Trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn));
  return global::Error(message.empty() ? "no result" : message);
}

global::Status Exec(pg_conn* conn, const char* sql) { return Checked(conn, Result(PQexec(conn, sql))); }

global::Status Notify(pg_conn* conn, const std::string& payload) {
  const std::string channel(kChannel);
  const char* values[2] = {channel.c_str(), payload.c_str()};
  // The function is used because the NOTIFY statement takes no parameters; this way the payload
  // needs no quoting.
  return Checked(conn, Result(PQexecParams(conn, "select pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0)));
}

// The key's numbers are the program's own (a hash), never the key's text.
std::string LockSql(const char* function, std::string_view app_key) {
  const auto key = dbpg::AgentPresenceKey(app_key);
  return std::string("select ") + function + "(" + std::to_string(key.space) + ", " + std::to_string(key.use) + ")";
}

}  // namespace

// Getting the exclusive lock proves that no other session holds the shared one; the unlock then
// returns true and "not" makes it "false". If the lock is refused, the else branch gives "true".
// Without the unlock the lock would stay with the pooled connection and make the agent look
// connected.
std::string AgentConnectedSql(std::string_view app_key) {
  const auto key = dbpg::AgentPresenceKey(app_key);
  const std::string args = std::to_string(key.space) + ", " + std::to_string(key.use);
  return "select (case when pg_try_advisory_lock(" + args + ") then not pg_advisory_unlock(" + args +
         ") else true end)::text";
}

// The assembler is built from the member, not the parameter, which has been moved from by then;
// instance_id_ must therefore stay declared before assembler_.
Relay::Relay(std::string instance_id, std::string database_id, RelayHooks hooks, std::shared_ptr<spdlog::logger> log)
    : instance_id_(std::move(instance_id)),
      database_id_(std::move(database_id)),
      hooks_(std::move(hooks)),
      log_(log ? std::move(log) : spdlog::default_logger()),
      assembler_(instance_id_) {}

global::Status Relay::Publish(const Target& target, std::string text) {
  // The counter is atomic, so callers on different threads get different numbers, starting at 1.
  auto parts = Encode(instance_id_, ++seq_, target, text);
  if (!parts) {
    log_->error("[ws-relay] message to {} not published: {}", Describe(target), parts.error().Message());
    return parts.error();
  }
  const bool queued = mailbox_->Post([this, target, parts = std::move(*parts)](pg_conn* conn) {
    publish(conn, target, parts);
  });
  if (!queued) {
    log_->error("[ws-relay] message to {} not published: no connection to database \"{}\"", Describe(target),
                database_id_);
    return global::Error("no relay connection");
  }
  return {};
}

void Relay::publish(pg_conn* conn, const Target& target, const std::vector<std::string>& parts) {
  // A null connection means the job outlived it. From here each step runs only while st is good:
  // three parts give begin, three notifications and commit, a single part just its own statement.
  global::Status st = conn ? global::Status() : global::Status(global::Error("the connection ended first"));
  // One transaction: the parts reach every listener whole and one after another.
  const bool several = parts.size() > 1;
  if (st && several) st = Exec(conn, "begin");
  for (size_t i = 0; st && i < parts.size(); ++i) st = Notify(conn, parts[i]);
  if (st && several) st = Exec(conn, "commit");
  if (!st) {
    // A transaction left open or failed would make the later statements on this shared connection
    // fail or stay uncommitted.
    if (conn && several && PQtransactionStatus(conn) != PQTRANS_IDLE) (void)Exec(conn, "rollback");
    log_->error("[ws-relay] message to {} not published: {}", Describe(target), st.error().Message());
  }
}

void Relay::PresenceChanged() {
  // Without a connection nothing is held; the next connection's afterConnect takes the locks.
  (void)mailbox_->Post([this](pg_conn* conn) { reconcile(conn); });
}

void Relay::reconcile(pg_conn* conn) {
  if (!conn) return;
  const std::set<std::string> wanted = hooks_.present_keys ? hooks_.present_keys() : std::set<std::string>{};
  std::vector<std::string> gone, come;
  // Both sets are sorted, as set_difference requires. With a and b held and b and c wanted, a is
  // released, c is taken and b is not touched. Leaving b alone matters because PostgreSQL counts
  // repeated locks, and one taken twice would need two unlocks.
  std::set_difference(held_.begin(), held_.end(), wanted.begin(), wanted.end(), std::back_inserter(gone));
  std::set_difference(wanted.begin(), wanted.end(), held_.begin(), held_.end(), std::back_inserter(come));
  for (const auto& key : gone) {
    if (auto st = dbpg::FirstCellOn(conn, LockSql("pg_advisory_unlock_shared", key)); !st) {
      log_->error("[ws-relay] presence of agent in database \"{}\" not released: {}", database_id_, st.error().Message());
    }
    held_.erase(key);
  }
  for (const auto& key : come) {
    // Waits only while another server's check holds the key for the length of its statement.
    if (auto st = dbpg::FirstCellOn(conn, LockSql("pg_advisory_lock_shared", key)); !st) {
      log_->error("[ws-relay] presence of agent in database \"{}\" not taken: {}", database_id_, st.error().Message());
      // The key stays out of held_, so the next run tries to take its lock again.
      continue;
    }
    held_.insert(key);
  }
}

std::vector<pgxlisten::Listener::Option> Relay::ListenerOptions() {
  return {pgxlisten::WithMailbox(mailbox_), pgxlisten::WithAfterConnect([this](std::stop_token, pg_conn* conn) {
            held_.clear();  // a new connection holds nothing yet
            // Must follow the clearing: keys left from the old connection would look held and
            // their locks would not be taken. A lock that fails is logged inside, and the
            // connection is still accepted.
            reconcile(conn);
            return global::Status();
          })};
}

void Relay::Received(std::string_view payload) {
  auto m = assembler_.Add(payload);
  if (!m) {
    log_->error("[ws-relay] database \"{}\": {}", database_id_, m.error().Message());
    return;
  }
  // No error and no message means that this payload leaves nothing to deliver.
  if (*m && hooks_.deliver) hooks_.deliver((*m)->target, (*m)->text);
}

}  // namespace tarvik::wsrelay
