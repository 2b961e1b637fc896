#pragma once
// libpq's reports as errors: a failed result with PostgreSQL's fields, a connection's message.

#include <string>

#include "pkg/global/error.h"

struct pg_conn;
struct pg_result;

namespace tarvik::dbpg {

// A database error (SQLSTATE, message, detail, context, hint, position, source line) when the
// result carries a report, else libpq's message of the result or of the connection.
global::Error ResultError(pg_conn* conn, const pg_result* r);
// The connection's last message without its trailing line end; "out of memory" for no connection.
std::string ConnError(pg_conn* conn);

}  // namespace tarvik::dbpg
