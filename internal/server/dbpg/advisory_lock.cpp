/*
 * Runs a statement on a raw libpq connection and reads one text cell, on which the advisory lock
 * attempt is built.
 */
#include "internal/server/dbpg/advisory_lock.h"

#include <libpq-fe.h>

#include <memory>

namespace tarvik::dbpg {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};

}  // namespace

global::Expected<std::string> FirstCellOn(pg_conn* conn, const std::string& sql) {
  if (!conn) return global::Error("no connection");
  std::unique_ptr<PGresult, ResultFree> r(PQexec(conn, sql.c_str()));
  // A statement that succeeds with zero rows also lands here; libpq then has no error text, hence
  // the "no result" fallback.
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1) {
    std::string message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return global::Error(message.empty() ? "no result" : message);
  }
  // A NULL cell comes back as an empty string.
  return std::string(PQgetvalue(r.get(), 0, 0));
}

global::Expected<bool> TryAdvisoryLock(pg_conn* conn, AdvisoryKey key) {
  auto got = FirstCellOn(conn, "select pg_try_advisory_lock(" + std::to_string(key.space) + ", " +
                                   std::to_string(key.use) + ")");
  if (!got) return got.error();
  // PostgreSQL's text form of a boolean is "t" or "f"; "f" means another session holds the lock,
  // which is an answer and not an error.
  return *got == "t";
}

}  // namespace tarvik::dbpg
