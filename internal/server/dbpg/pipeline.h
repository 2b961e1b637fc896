#pragma once
// Several statements of one connection in one round trip: libpq's pipeline mode, each statement
// followed by a sync point, so that each is its own implicit transaction outside an explicit one
// and a failure ends only its own statement (PostgreSQL skips what follows a failure up to the
// next sync point, which is the next statement). Waits suspend a request coroutine as every
// other wait of a connection does. Private to dbpg.

#include <stop_token>
#include <string>
#include <vector>

#include "internal/server/dbpg/statement.h"

namespace tarvik::dbpg {

// Sends every text (filled, one statement each, through the extended protocol) and reads the
// results in order: results[i] is text i's, the last result or its first error as
// RunStatement gives them. Fewer results than texts when the connection failed on the way: the
// texts past the end got no answer. The connection is out of pipeline mode again afterwards
// unless it failed. Once stop is requested, every statement that comes to run is cancelled in
// its turn: a cancel ends only the statement running when it arrives, and the pipeline's next
// ones would run on.
std::vector<ResultPtr> RunPipelined(const Lease& lease, const std::vector<const std::string*>& texts,
                                    std::stop_token stop = {});

// True when the server refused a text for holding more than one statement, which the extended
// protocol cannot carry; nothing of it ran.
bool SeveralStatements(const pg_result* r);

}  // namespace tarvik::dbpg
