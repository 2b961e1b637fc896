// The reset command against a real database: every session family of that database goes.
#include <gtest/gtest.h>

#include "cmd/server/commands/commands.h"
#include "internal/server/dbpg/exec_once.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/server_config.h"

namespace tarvik::commands {
namespace {

TEST(ResetCommand, EmptiesTheSessionsOfThatDatabaseAndLogsOk) {
  auto db = tarvik::testing::TestDatabase::Create("reset");
  auto config = tarvik::testing::ConfigureMainDatabase(*db);
  db->Exec("select test_make_employee('Анна', 'anna', 'h1'), test_make_employee('Борис', 'boris', 'h2')");
  // One token row for each code_access row, with fresh ids, so that the count of 0 below comes
  // from the command.
  db->Exec("insert into code_access_token (id_code_accs, family_id, refresh_id) "
           "select id_code_accs, gen_random_uuid(), gen_random_uuid() from code_access");

  logging::Logger logger(false);
  // Shared with the logger, so the test can still read the lines after the run; the whole list is
  // compared, so a second line would fail it.
  auto lines = std::make_shared<tarvik::testing::RecordingHook>();
  logger.AddHook(lines);
  Env env{*config, logger};
  env.services.exec = dbpg::ExecOnce;

  ASSERT_TRUE(ResetCmd{"main"}.Run(env));
  EXPECT_EQ(db->Scalar("select count(*) from code_access_token"), "0");
  EXPECT_EQ(lines->Messages(), std::vector<std::string>{"OK"});

  // A name the configuration lacks must come back as an error, not as a success that deleted
  // nothing.
  auto unknown = ResetCmd{"nope"}.Run(env);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "database \"nope\" is not found");
}

}  // namespace
}  // namespace tarvik::commands
