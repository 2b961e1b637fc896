/*
 * The tests follow a log entry from its level name through formatting to delivery. The logger
 * first drops what lies below its own level, then offers the rest to the hooks whose level lists
 * include it; recording hooks keep those entries in memory for the checks. Records made through
 * spdlog enter by the bridge and reach the same hooks. The fatal case comes last and runs in a
 * child process, since it exits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "pkg/logging/logging.h"
#include "pkg/logging/spdlog_bridge.h"
#include "tests/pkg/logging/recording_hook.h"

namespace tarvik::logging {
namespace {

TEST(Levels, NamesAreMatchedWithoutRegardToCase) {
  struct Case { const char* name; Level level; };
  // Warn has two accepted spellings, while LevelName below gives back only "warning".
  for (const auto& c : std::vector<Case>{{"panic", Level::Panic}, {"FATAL", Level::Fatal}, {"Error", Level::Error},
                                         {"warn", Level::Warn}, {"WARNING", Level::Warn}, {"info", Level::Info},
                                         {"debug", Level::Debug}, {"trace", Level::Trace}}) {
    auto l = ParseLevel(c.name);
    ASSERT_TRUE(l) << c.name;
    EXPECT_EQ(*l, c.level) << c.name;
  }
  auto bad = ParseLevel("verbose");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "not a valid log level: \"verbose\"");
  EXPECT_EQ(LevelName(Level::Warn), "warning");
  // The list starts at the most severe level and includes the one asked for.
  EXPECT_EQ(LevelsFrom(Level::Warn), (std::vector<Level>{Level::Panic, Level::Fatal, Level::Error, Level::Warn}));
}

TEST(Formatter, PrintsTheTimeAndHidesFieldKeys) {
  Entry e{Level::Error, std::chrono::system_clock::now(), "broken", {{"category", "scheduler"}, {"database", "main"}}};
  // MatchesRegex must match the whole text, so a printed key such as "category" or anything after
  // the newline would fail it.
  EXPECT_THAT(Formatter(false).Format(e),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[ERROR\\] \\[scheduler\\] "
                                      "\\[main\\] broken\n"));
  EXPECT_THAT(Formatter(true).Format(e), ::testing::HasSubstr("\x1b["));
  EXPECT_THAT(Formatter(false).Format(e), ::testing::Not(::testing::HasSubstr("\x1b[")));
}

TEST(Logger, OffersAcceptedEntriesToHooksOfTheirLevel) {
  Logger logger(false);
  auto warn = std::make_shared<testing::RecordingHook>(Level::Warn);
  auto all = std::make_shared<testing::RecordingHook>(Level::Trace);
  logger.AddHook(warn);
  logger.AddHook(all);
  logger.SetLevel(Level::Debug);
  // Each With adds a field to those before it, in call order, which is why "7" is looked for at
  // index 1.
  logger.With("job", "Clean").With("id", "7").Error("e");
  logger.Info("i");
  // Trace lies below Debug, so the logger drops this even though one hook accepts Trace; that hook
  // ends with two entries, "e" and "i".
  logger.Log(Level::Trace, "below the logger's level");
  ASSERT_EQ(warn->entries.size(), 1u);
  EXPECT_EQ(warn->entries[0].message, "e");
  ASSERT_EQ(warn->entries[0].fields.size(), 2u);
  EXPECT_EQ(warn->entries[0].fields[1].value, "7");
  EXPECT_EQ(all->entries.size(), 2u);
}

TEST(SpdlogBridge, EntriesKeepTheirLevelsACriticalOneIsFatalButEndsNothing) {
  Logger logger(false);
  // The logger filters nothing here. spdlog loggers start at info by default, so the debug record
  // arriving also shows that the bridge passes lower levels on.
  logger.SetLevel(Level::Trace);
  auto all = std::make_shared<testing::RecordingHook>(Level::Trace);
  logger.AddHook(all);
  auto spd = BridgeToSpdlog(logger);
  // Had this ended the process as Logger's own Fatal does, the two records after it would never be
  // made.
  spd->critical("cannot listen");
  spd->error("e");
  spd->debug("d");
  ASSERT_EQ(all->entries.size(), 3u);
  EXPECT_EQ(all->entries[0].level, Level::Fatal);
  EXPECT_EQ(all->entries[0].message, "cannot listen");
  EXPECT_EQ(all->entries[1].level, Level::Error);
  EXPECT_EQ(all->entries[2].level, Level::Debug);
}

TEST(Logger, FatalEndsTheProcess) {
  // EXPECT_EXIT runs the statement in a child process, so the test program survives the exit and
  // checks its code.
  EXPECT_EXIT(Logger().Fatal("the end"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tarvik::logging
