#pragma once
// The databases of the update process's tests on the test PostgreSQL: project databases owned by
// a login role with a password, and the reference database "ethalon" packed into an update
// archive the way the publisher makes one.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/settings/model.h"
#include "tests/support/test_database.h"

namespace tarvik::testing {

class UpdateTarget {
public:
  // A database named base (a random suffix added) holding target.sql, owned by a new role in
  // tarvik_password_login (password logins from 127.0.0.1) with this password.
  static std::unique_ptr<UpdateTarget> Create(const std::string& id, const std::string& base,
                                              const std::string& password);
  ~UpdateTarget();  // drops the database and the role

  // The configuration entry that reaches it.
  settings::Database Entry() const;
  TestDatabase& Db() { return *db_; }
  const std::string& Base() const { return db_->Name(); }
  // The one row of schema_migrations (nullopt: NULL).
  void SetVersion(const std::optional<std::string>& version, bool dirty = false);

private:
  UpdateTarget() = default;
  std::string id_, role_, password_;
  std::unique_ptr<TestDatabase> db_;
};

class ReferenceDatabase {
public:
  // "ethalon" on the test server from reference.sql; one left behind is dropped first.
  static std::unique_ptr<ReferenceDatabase> Create();

  TestDatabase& Db() { return *db_; }
  void AddRow(const std::string& fn, const std::string& dbname, const std::string& query, int ord);
  // A switch of pconf.settings: "notices", "sync_all_fails", "refuse_user_mappings".
  void Set(const std::string& name);
  // The zip archive of the update: "templates/ethalon.dump" (pg_dump -Fc) and a readme.
  std::string Archive(bool withDump = true);

private:
  std::unique_ptr<TestDatabase> db_;
};

// A zip archive of these entries (name, content).
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries);

std::string FixtureText(const std::string& name);  // tests/internal/updater/fixtures/<name>

}  // namespace tarvik::testing
