// The error journal: every failed statement of a Conn becomes one sys_error row. It is written on
// a connection the task holds outside a transaction (the failing Conn's own when that is outside
// one), or, when every held connection is inside a transaction, once the failing Conn's
// transaction has ended: so a rollback never takes the record with it, and journalling never
// waits for the pool.

#include <libpq-fe.h>

#include <boost/stacktrace.hpp>

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

void Conn::Journal(const global::Error& err, const std::string& body) {
  if (!lease_) return;
  const global::DbError* db = err.Db();
  // The body is the text before filling: values (password digests, tokens) never reach the
  // journal, only their :names.
  JournalEntry e{err.Message(), body, db ? db->where : "", boost::stacktrace::to_string(boost::stacktrace::stacktrace())};
  if (Lease on = lease_.Nested()) {
    WriteJournal(on, e);
    return;
  }
  pendingJournal_.push_back(std::move(e));
}

void Conn::WriteJournal(const Lease& on, const JournalEntry& e) {
  OutOfLine params;
  params.types.assign(4, 0);
  params.values = {e.er, e.body, e.place, e.stack};
  auto r = RunStatement(on, "insert into sys_error (er, body, err_place, stack) values ($1, $2, $3, $4) returning id",
                        &params);
  if (r && PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1) IdError = PQgetvalue(r.get(), 0, 0);
}

void Conn::WritePendingJournal() {
  if (pendingJournal_.empty() || !lease_) return;
  auto entries = std::move(pendingJournal_);
  pendingJournal_.clear();
  Lease on = lease_.Nested();
  if (!on) {
    // The held connection broke: a short wait for one more, or the records are lost.
    auto fresh = lease_.pool()->Acquire({}, std::chrono::seconds(1));
    if (!fresh) return;
    on = std::move(*fresh);
  }
  for (const auto& e : entries) WriteJournal(on, e);
}

}  // namespace tarvik::dbpg
