/*
 * Runs the reset command against the test database and checks three things: its exit code, how
 * many session rows remain, and the exact log text. The text is captured by making a string-backed
 * logger the default.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "cmd/server/commands/reset.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::commands {
namespace {

TEST(ResetCommand, EmptiesTheSessionsOfThatDatabaseAndLogsOk) {
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  // Level and message only, without a time, so the whole log can be compared as one exact string.
  sink->set_pattern("%l %v");
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  auto& db = dbpg::test::Db();
  db.Exec("select test_make_employee('Анна', 'anna', 'h1'), test_make_employee('Борис', 'boris', 'h2')");
  db.Exec("insert into code_access_token (id_code_accs, family_id, refresh_id) "
          "select id_code_accs, gen_random_uuid(), gen_random_uuid() from code_access");

  EXPECT_EQ(RunReset("main"), 0);
  EXPECT_EQ(db.Scalar("select count(*) from code_access_token"), "0");
  EXPECT_EQ(log.str(), "info OK\n");

  log.str("");
  EXPECT_EQ(RunReset("nope"), 1);
  EXPECT_EQ(log.str(), "error database \"nope\" is not found\n");
}

}  // namespace
}  // namespace tarvik::commands
