// The program's maintenance check against the database function it reads.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/dbpg/exec_once.h"
#include "internal/server/program.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/server_config.h"

namespace tarvik::server {
namespace {

using tarvik::testing::TestDatabase;

class MaintenancePg : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db_ = TestDatabase::Create("maintenance");
    keys_ = std::filesystem::temp_directory_path() / ("tarvik-keys-" + db_->Name());
    std::filesystem::create_directories(keys_);
    auto config = tarvik::testing::ConfigureMainDatabase(*db_);
    config->Opts().JWT.PrivateKey = keys_ / "jwt-priv.pem";
    config->Opts().JWT.PublicKey = keys_ / "jwt-pub.pem";
    ProgramDeps deps;
    deps.query_text = dbpg::QueryText;
    auto p = Program::NewProgram(config, nullptr, std::move(deps));
    ASSERT_TRUE(p) << p.error().Message();
    program_ = std::move(*p);
  }
  static void TearDownTestSuite() {
    program_.reset();
    db_.reset();
    std::filesystem::remove_all(keys_);
  }

  // The answer of a route behind NoMaint while maintenance_state() returns the SQL expression.
  std::string Answer(const std::string& state) {
    db_->Exec("create or replace function public.maintenance_state() returns jsonb language sql as $$ select " +
              state + " $$");
    httpserver::Router router;
    router.Group("/g", {program_->NoMaint()}).GET("/x", httpserver::Named("x", [](httpserver::Context& c) {
      c.String(200, "served");
    }));
    httpserver::Request req;
    req.method = "GET";
    req.target = "/g/x";
    httpserver::Context c(req, {});
    router.Serve(c);
    return c.AnswerState().body;
  }

  static std::unique_ptr<TestDatabase> db_;
  static std::filesystem::path keys_;
  static std::unique_ptr<Program> program_;
};
std::unique_ptr<TestDatabase> MaintenancePg::db_;
std::filesystem::path MaintenancePg::keys_;
std::unique_ptr<Program> MaintenancePg::program_;

TEST_F(MaintenancePg, AStateThatCannotBeReadRefusesTheRequest) {
  EXPECT_EQ(Answer(R"('{"msg":"","running":false,"should_start":null}'::jsonb)"), "served");
  EXPECT_EQ(Answer(R"('{"msg":"Обновление","running":true,"should_start":"2026-01-01T10:00:00+03:00"}'::jsonb)"),
            R"({"code":4007,"msg":"Обновление","result":{"msg":"Обновление","running":true,)"
            R"("should_start":"2026-01-01T10:00:00+03:00"}})");
  const std::string refused = R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса","errors":[)";
  for (const std::string state : {R"('{"msg":5,"running":"yes"}'::jsonb)", R"('{"should_start":"soon"}'::jsonb)",
                                  "null::jsonb", "'[true]'::jsonb"}) {
    EXPECT_EQ(Answer(state).rfind(refused, 0), 0u) << state << ": " << Answer(state);
  }
  EXPECT_EQ(Answer(R"('{"msg":5,"running":"yes"}'::jsonb)"),
            refused + R"("maintenance state: \"msg\" is not a text"]})");
}

// The agents' presence as the program reads it: a session of the key open on another server
// (its shared presence lock held on a connection of its own) counts, until that lock ends; a
// message for an agent that no server of the database can be reached for is refused.
class AgentsPg : public MaintenancePg {};

TEST_F(AgentsPg, AnAgentOnAnotherServerIsConnectedUntilItsLockEnds) {
  const auto key = dbpg::AgentPresenceKey("agent-elsewhere");
  const std::string args = std::to_string(key.space) + ", " + std::to_string(key.use);
  auto connected = [&] { return program_->AgentConnected({}, "main", "agent-elsewhere"); };
  auto before = connected();
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_FALSE(*before);

  // The other server's relay connection.
  std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdb(db_->ConnInfo().c_str()), PQfinish);
  ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
  auto run = [&](const std::string& sql) { PQclear(PQexec(other.get(), sql.c_str())); };
  run("select pg_advisory_lock_shared(" + args + ")");
  auto held = connected();
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_TRUE(*held);
  EXPECT_FALSE(*program_->AgentConnected({}, "main", "another-agent"));
  run("select pg_advisory_unlock_shared(" + args + ")");
  EXPECT_FALSE(*connected());
  EXPECT_FALSE(program_->AgentConnected({}, "nosuch", "agent-elsewhere"));

  // Before Run there is neither a hub nor a relay of the database.
  EXPECT_FALSE(program_->SendToAgent("main", "agent-elsewhere", R"({"cmd":"request"})"));
}

}  // namespace
}  // namespace tarvik::server
