#pragma once
// Running one statement on a leased connection through libpq's asynchronous calls: on a request
// coroutine the waits for the socket suspend it, elsewhere they block the thread. The result is
// the one PQexec would give: the last statement's, or the first error's.

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/dbpg/pool.h"
#include "internal/server/dbpg/result_error.h"
#include "pkg/global/error.h"

namespace tarvik::fiber {
class FdWatch;
}

namespace tarvik::dbpg {

struct ResultFree {
  void operator()(pg_result* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<pg_result, ResultFree>;

// Values sent out of line with a text that refers to them as $1…$n (texts in text format; a null
// pointer is SQL NULL; type 0 lets the server infer it).
struct OutOfLine {
  std::vector<Oid> types;
  std::vector<std::optional<std::string>> values;
};

// The values as libpq takes them (a null pointer for NULL); they point into params.
std::vector<const char*> ValuePointers(const OutOfLine& params);

// Receives the rows of a statement run in single-row mode, one result of one row at a time.
using RowResults = std::function<void(const pg_result*)>;

// Sends sql and reads its result. A failure to send or a lost connection gives no result; then
// PQerrorMessage of the connection tells why. With params the text goes through the extended
// protocol, which takes one statement only. With rows (and params) the rows go to it one by one
// as they arrive, none is kept, and the result is the final one without rows (its columns are
// described), or the error.
ResultPtr RunStatement(const Lease& lease, const std::string& sql, const OutOfLine* params = nullptr,
                       const RowResults* rows = nullptr);
// Prepares sql as the named statement of the connection (its parameters of those types).
ResultPtr PrepareStatement(const Lease& lease, const std::string& name, const std::string& sql,
                           const std::vector<Oid>& types);
// Runs a statement prepared on the connection with these values.
ResultPtr RunPrepared(const Lease& lease, const std::string& name, const OutOfLine& params);

// True when the result is a success of a command or a query.
bool Succeeded(const pg_result* r);
// True when the result is an error (fatal, a bad response or a non-fatal one).
bool IsError(const pg_result* r);
// The errors a backend sends as it exits: administrator shutdown or terminate, crash of another
// backend, start-up or shutdown in progress.
bool BackendEnded(const pg_result* r);
// A prepared statement that no longer exists (DISCARD, or its preparing failed), or whose plan
// would change the result's columns after a change of the tables under it; the statement did not
// run.
bool PlanInvalidated(const pg_result* r);
// A value sent out of line that the server refused as it bound it (no text of its type): the
// statement did not run. The filled text would have failed on the value the server reads first,
// which need not be the same one.
bool ValueRefused(const pg_result* r);
// Writes out what libpq holds for the connection, reading meanwhile; false when it failed.
bool Flush(pg_conn* c, fiber::FdWatch& watch);

}  // namespace tarvik::dbpg
