#pragma once
// The server's only road to its PostgreSQL databases: pools per database id, the Conn query
// handle with ":name" parameters and typed cells, named SQL texts and the error journal.

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/dbpg/exec_once.h"
