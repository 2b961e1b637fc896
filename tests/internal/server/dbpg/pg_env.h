#pragma once
// One test database for the dbpg suites, configured as the process configuration: "main" (a pool
// of 2), "lazy" (the same database, used only by the one-pool test) and "off" (disabled).

#include "internal/server/dbpg/conn.h"
#include "tests/support/test_database.h"

namespace tarvik::dbpg::test {

tarvik::testing::TestDatabase& Db();
// A Conn on "main"; throws (failing the test) when none can be had.
Conn Open();

}  // namespace tarvik::dbpg::test
