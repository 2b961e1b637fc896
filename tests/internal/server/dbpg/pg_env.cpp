/*
 * Gives the dbpg suites one shared database and a process configuration whose three ids all lead
 * to it. Static initialization registers the environment, and GoogleTest then runs SetUp before
 * the first test and TearDown after the last. Db() and Open() rely on what SetUp leaves behind, so
 * they may be called from tests but not from static initializers.
 */
#include "tests/internal/server/dbpg/pg_env.h"

#include <gtest/gtest.h>

#include "pkg/settings/config.h"

namespace tarvik::dbpg::test {
namespace {

std::unique_ptr<tarvik::testing::TestDatabase>& Holder() {
  static std::unique_ptr<tarvik::testing::TestDatabase> db;
  return db;
}

class Env : public ::testing::Environment {
public:
  void SetUp() override {
    Holder() = tarvik::testing::TestDatabase::Create("dbpg");
    // The database has to exist first: its host, port and name are copied into each configuration
    // entry below.
    auto& db = *Holder();
    // Pre-processing: puts the caller's ids in place of their {{...}} marks and leaves the colon
    // marks of the text alone.
    db.Exec(R"(insert into sys_sql_core (name, body) values ('dbpg processing_sys_sql',
      'select replace(replace(replace(:__sysSQL__, ''{{id_obj}}'', :id_obj), ''{{id_prmt}}'', (:id_prmt)::text),
                      ''{{userId}}'', :userId) as sql')
      on conflict (name) do update set body = excluded.body)");
    auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
    for (const char* id : {"main", "lazy", "off"}) {
      settings::Database d;
      d.Id = id;
      d.Host = db.Host();
      d.Port = uint16_t(db.Port());
      d.User = "postgres";
      d.Base = db.Name();
      d.TimeZone = "Europe/Moscow";
      d.MaxConns = 2;
      // The id is a plain char pointer; the string_view makes this a comparison of text, not of
      // pointers.
      d.Disabled = std::string_view(id) == "off";
      cfg->Opts().Databases.push_back(d);
    }
    cfg->Opts().Database = "main";
    settings::SetProcessConfig(cfg);
  }
  void TearDown() override { Holder().reset(); }
};

// GoogleTest takes ownership of the environment and deletes it itself.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

tarvik::testing::TestDatabase& Db() { return *Holder(); }

Conn Open() {
  auto c = NewConnection({}, "main");
  if (!c) throw std::runtime_error(c.error().Message());
  return std::move(*c);
}

}  // namespace tarvik::dbpg::test
