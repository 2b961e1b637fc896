#pragma once
// Makes a test database the process configuration's database "main" (the default id), so code
// that opens connections by database id reaches it.

#include <memory>
#include <string>

#include "pkg/settings/config.h"
#include "tests/support/test_database.h"

namespace tarvik::testing {

std::shared_ptr<settings::Config> ConfigureMainDatabase(const TestDatabase& db, int maxConns = 4);

// One database for every suite of a test binary, made and configured as "main" on first use (a
// pool stays bound to the database it first reached, so suites of one binary share it).
TestDatabase& SharedMainDatabase(const std::string& name, int maxConns = 4);

}  // namespace tarvik::testing
