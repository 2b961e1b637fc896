// The error journal: every failed statement of a Conn becomes one sys_error row, written on a
// connection of its own so that a rollback of the failing Conn's transaction keeps it.

#include <libpq-fe.h>

#include <boost/stacktrace.hpp>

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

void Conn::Journal(const global::Error& err, const std::string& body) {
  if (!lease_) return;
  auto journal = lease_.pool()->Acquire();
  if (!journal) return;
  const global::DbError* db = err.Db();
  const std::string place = db ? db->where : "";
  // The body is the text before filling: values (password digests, tokens) never reach the
  // journal, only their :names.
  const std::string stack = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  const char* values[] = {err.Message().c_str(), body.c_str(), place.c_str(), stack.c_str()};
  PGresult* r = PQexecParams(journal->get(),
                             "insert into sys_error (er, body, err_place, stack) values ($1, $2, $3, $4) returning id", 4,
                             nullptr, values, nullptr, nullptr, 0);
  if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) IdError = PQgetvalue(r, 0, 0);
  PQclear(r);
}

}  // namespace tarvik::dbpg
