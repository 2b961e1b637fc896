#pragma once
// Session advisory locks on a connection taken out of its pool for good (Lease::Detach, or a
// listener's): the lock lives as long as that connection, so the program can hold one for the
// life of a role (the lead of a database's jobs, the mailer of a channel) instead of per run.

#include <string>

#include "internal/server/dbpg/advisory_keys.h"
#include "pkg/global/error.h"

struct pg_conn;

namespace tarvik::dbpg {

// The first cell of the statement's result, run as a plain blocking call; no row or a failure
// is the connection's error.
global::Expected<std::string> FirstCellOn(pg_conn* conn, const std::string& sql);

// pg_try_advisory_lock(space, use) on the connection: whether its session now holds the lock.
global::Expected<bool> TryAdvisoryLock(pg_conn* conn, AdvisoryKey key);

}  // namespace tarvik::dbpg
