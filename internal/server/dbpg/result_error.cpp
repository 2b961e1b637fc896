/*
 * Builds errors from what libpq reports: the separate fields when the result carries an SQLSTATE,
 * otherwise the message text of the result or, without a result, of the connection.
 */
#include "internal/server/dbpg/result_error.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace tarvik::dbpg {
namespace {

// libpq ends its messages with a newline, which would otherwise stay in the error text.
std::string Trimmed(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

// 0 stands for an absent field; a real statement position counts from 1.
int IntField(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? std::atoi(v) : 0;
}

}  // namespace

global::Error ResultError(pg_conn* conn, const PGresult* r) {
  if (r && PQresultErrorField(r, PG_DIAG_SQLSTATE)) {
    return global::Error::FromDb({Field(r, PG_DIAG_SQLSTATE), Field(r, PG_DIAG_MESSAGE_PRIMARY),
                                  Field(r, PG_DIAG_MESSAGE_DETAIL), Field(r, PG_DIAG_CONTEXT),
                                  Field(r, PG_DIAG_MESSAGE_HINT), IntField(r, PG_DIAG_STATEMENT_POSITION),
                                  IntField(r, PG_DIAG_SOURCE_LINE)});
  }
  std::string msg = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
  // An empty query (or another status without a report) still gets a text of its own.
  if (msg.empty()) msg = r ? PQresStatus(PQresultStatus(r)) : "no result from the database";
  return global::Error(msg);
}

// libpq returns a null connection only when it cannot allocate one, hence the fixed text.
std::string ConnError(pg_conn* conn) { return conn ? Trimmed(PQerrorMessage(conn)) : "out of memory"; }

}  // namespace tarvik::dbpg
