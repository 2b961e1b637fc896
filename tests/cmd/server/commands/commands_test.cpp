/*
 * Tests the commands with functions in env.services that record their calls or give fixed answers,
 * so no database or server is needed. The first test checks the list of dates for which
 * UpdateCurrencyCmd sends its jobs. The second runs the three commands against one Env and fills
 * in its services and databases step by step, so its blocks depend on their order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cmd/server/commands/commands.h"
#include "tests/pkg/logging/recording_hook.h"

namespace tarvik::commands {
namespace {

std::chrono::system_clock::time_point LocalNoon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  // -1 lets mktime find out whether summer time applies on that day; a fixed value could shift the
  // hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(UpdateCurrencyDates, EveryDayOfThePastYearBothEndsIncluded) {
  struct Case { int y, m, d; size_t count; const char* first; const char* last; };
  for (const auto& c : std::vector<Case>{
           {2025, 6, 15, 366, "2024-06-15", "2025-06-15"},
           {2024, 6, 15, 367, "2023-06-15", "2024-06-15"},  // the year before holds 29 February
           {2025, 3, 1, 366, "2024-03-01", "2025-03-01"},
           {2024, 2, 29, 366, "2023-03-01", "2024-02-29"},  // 29 February a year earlier is 1 March
       }) {
    // From 2024-06-15 to 2025-06-15 are 365 days, and counting both ends gives the 366 of the
    // first case.
    auto dates = UpdateCurrencyDates(LocalNoon(c.y, c.m, c.d));
    EXPECT_EQ(dates.size(), c.count) << c.first;
    EXPECT_EQ(dates.front(), c.first);
    EXPECT_EQ(dates.back(), c.last);
  }
}

TEST(Commands, WorkThroughTheProgramsServices) {
  settings::Config config("tarvik-server", "/nonexistent", "/nonexistent", "");
  logging::Logger logger(false);
  Env env{config, logger};
  // No service is set yet. The test has added no database either, but the missing service is the
  // error expected.
  for (auto st : {ResetCmd{"main"}.Run(env), RunCmd{}.Run(env), UpdateCurrencyCmd{"main"}.Run(env)}) {
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), ::testing::EndsWith("is not available in this build"));
  }

  std::vector<std::pair<std::string, std::string>> calls;
  env.services.exec = [&](const std::string& db, const std::string& sql) {
    calls.emplace_back(db, sql);
    return global::Status();
  };
  // The payload comes first here, so the pair is turned round to keep the database first in calls,
  // as exec does.
  env.services.updateCurrency = [&](const std::string& payload, const std::string& db) { calls.emplace_back(db, payload); };
  env.services.inMaintenance = [](const std::string& db) -> global::Expected<bool> {
    if (db == "lost") return global::Error("no state");
    return db == "busy";
  };
  ASSERT_TRUE(ResetCmd{"main"}.Run(env));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(std::string("main"), std::string("delete from code_access_token")));
  calls.clear();

  // A database where the job would do nothing is refused before any day.
  for (const char* id : {"shop", "off", "busy", "lost"}) {
    // Added after env was built from config; the commands are expected to find them all the same.
    settings::Database d;
    d.Id = id;
    d.Disabled = std::string(id) == "off";
    config.Opts().Databases.push_back(d);
  }
  for (const auto& [id, error] : std::vector<std::pair<std::string, std::string>>{
           {"nosuch", "database \"nosuch\" not found"},
           {"off", "database \"off\" is disabled"},
           {"busy", "database \"busy\" is in maintenance"},
           {"lost", "the maintenance state of database \"lost\" cannot be read: no state"}}) {
    auto st = UpdateCurrencyCmd{id}.Run(env);
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().Message(), error);
  }
  // The refused runs sent no job, not even for the first day.
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(UpdateCurrencyCmd{"shop"}.Run(env));
  // The count is taken from the function itself, as today's date decides whether it is 366 or 367.
  auto dates = UpdateCurrencyDates(std::chrono::system_clock::now());
  ASSERT_EQ(calls.size(), dates.size());
  EXPECT_EQ(calls.front(), std::make_pair(std::string("shop"), "{\"onDate\":\"" + dates.front() + "\"}"));
  EXPECT_EQ(calls.back().second, "{\"onDate\":\"" + dates.back() + "\"}");

  bool ran = false;
  env.services.run = [&] { ran = true; return global::Status(); };
  ASSERT_TRUE(RunCmd{}.Run(env));
  EXPECT_TRUE(ran);

  env.services.exec = [](const std::string&, const std::string&) { return global::Status(global::Error("refused")); };
  EXPECT_EQ(ResetCmd{"main"}.Run(env).error().Message(), "refused");
}

}  // namespace
}  // namespace tarvik::commands
