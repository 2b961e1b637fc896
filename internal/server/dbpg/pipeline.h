#pragma once
// Several statements of one connection in one round trip: libpq's pipeline mode, each statement
// followed by a sync point, so that each is its own implicit transaction outside an explicit one
// and a failure ends only its own statement (PostgreSQL skips what follows a failure up to the
// next sync point, which is the next statement). Waits suspend a request coroutine as every
// other wait of a connection does. Private to dbpg.

#include <string>
#include <vector>

#include "internal/server/dbpg/statement.h"

namespace tarvik::dbpg {

// Sends every text (filled, one statement each, through the extended protocol) and reads the
// results in order: results[i] is text i's, the last result or its first error as
// RunStatement gives them. Fewer results than texts when the connection failed on the way: the
// texts past the end got no answer. The connection is out of pipeline mode again afterwards
// unless it failed.
std::vector<ResultPtr> RunPipelined(const Lease& lease, const std::vector<const std::string*>& texts);

// True when the server refused a text for holding more than one statement, which the extended
// protocol cannot carry; nothing of it ran.
bool SeveralStatements(const pg_result* r);

}  // namespace tarvik::dbpg
