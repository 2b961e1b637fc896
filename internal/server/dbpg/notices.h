#pragma once
// What the database server says beside a statement's result (NOTICE, WARNING: "there is no
// transaction in progress", a function's RAISE WARNING) reaches the main log instead of libpq's
// default of standard error.

#include <string>

struct pg_conn;

namespace tarvik::dbpg {

// From now on the notices of c go to the main log at warning level, naming databaseId.
void LogNotices(pg_conn* c, const std::string& databaseId);

}  // namespace tarvik::dbpg
