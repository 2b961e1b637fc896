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

// One statement of a pipeline: its filled text, or a statement prepared on the connection (name)
// with its values; with prepare, the text is prepared under that name first, in the pipeline.
struct PipelineStatement {
  const std::string* filled = nullptr;
  const std::string* name = nullptr;
  const std::string* prepare = nullptr;
  const OutOfLine* values = nullptr;
};

// What one statement got: its last result or its first error as RunStatement gives them, and the
// error of its preparing, if that failed (the statement then fails as unknown).
struct PipelineResult {
  ResultPtr result;
  ResultPtr prepareFailure;
};

// Sends every statement (one each, through the extended protocol; a preparing its own sync
// point) and reads the results in order: results[i] is statement i's. Fewer results than
// statements when the connection failed on the way: those past the end got no answer. The
// connection is out of pipeline mode again afterwards unless it failed. Once stop is requested,
// every statement that comes to run is cancelled in its turn: a cancel ends only the statement
// running when it arrives, and the pipeline's next ones would run on.
std::vector<PipelineResult> RunPipelined(const Lease& lease, const std::vector<PipelineStatement>& statements,
                                         std::stop_token stop = {});

// True when the server refused a text for holding more than one statement, which the extended
// protocol cannot carry; nothing of it ran.
bool SeveralStatements(const pg_result* r);

}  // namespace tarvik::dbpg
