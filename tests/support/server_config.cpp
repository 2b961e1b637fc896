/*
 * Builds a configuration whose database "main" points at a test database and installs it for the
 * whole process.
 */
#include "tests/support/server_config.h"

namespace tarvik::testing {

std::shared_ptr<settings::Config> ConfigureMainDatabase(const TestDatabase& db, int maxConns) {
  auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
  settings::Database d;
  d.Id = "main";
  d.Host = db.Host();
  d.Port = static_cast<uint16_t>(db.Port());
  d.User = "postgres";
  d.Base = db.Name();
  d.TimeZone = "Europe/Moscow";
  d.MaxConns = maxConns;
  cfg->Opts().Databases.push_back(d);
  cfg->Opts().Database = "main";
  settings::SetProcessConfig(cfg);
  return cfg;
}

TestDatabase& SharedMainDatabase(const std::string& name, int maxConns) {
  // Only the first call's name and maxConns count. Later calls get the same database, which is
  // dropped when statics are destroyed at exit.
  static std::unique_ptr<TestDatabase> db;
  if (!db) {
    db = TestDatabase::Create(name);
    ConfigureMainDatabase(*db, maxConns);
  }
  return *db;
}

}  // namespace tarvik::testing
