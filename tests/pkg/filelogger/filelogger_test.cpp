/*
 * Checks that the error logger sends errors to a file and to a Telegram chat, and that the access
 * writer appends raw lines. Each test points the options at a temporary directory, and the logger
 * tests send their HTTP calls to a fake bot API. The results are read back from the file, from the
 * recorded requests and from a hook on the main logger.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/filelogger/filelogger.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/gopkg/telegramhook/fake_bot_api.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::filelogger {
namespace {

using ::testing::HasSubstr;
using tarvik::testing::FakeBotApi;
using tarvik::testing::ReadText;
using tarvik::testing::TempDir;

TEST(ErrorLogger, WritesTheFileAndTheChat) {
  TempDir dir;
  FakeBotApi api;
  settings::Options o;
  o.HTTP.ErrorLog.Enabled = true;
  o.HTTP.ErrorLog.Path = dir / "error.log";
  o.Telegram = {true, "42:tok", "-1", ""};
  logging::Logger main(false);
  auto logger = NewErrorLogger(o, main, telegramhook::HttpClient(api.Base()));
  logger->Info("below error");
  logger->With("path", "/x").Error("panic caught");
  // Waits for two requests before looking at index 1, which carries the logged message.
  ASSERT_TRUE(api.WaitFor(2));
  EXPECT_THAT(api.Requests()[1].body, HasSubstr("panic caught"));
  const std::string text = ReadText(dir / "error.log");
  // The value given to With appears in brackets between the level and the message; its key "path"
  // is not part of the expected line.
  EXPECT_THAT(text, HasSubstr("[ERROR] [/x] panic caught\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("below error")));
}

TEST(ErrorLogger, GoesOnWithoutTheChatWhenTheTokenIsRefused) {
  TempDir dir;
  FakeBotApi api;
  api.Answer("getMe", R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
  settings::Options o;
  o.Telegram = {true, "42:tok", "-1", ""};
  o.HTTP.ErrorLog.Path = dir / "error.log";
  logging::Logger main(false);
  auto seen = std::make_shared<tarvik::testing::RecordingHook>();
  // The hook is added before NewErrorLogger runs, because the refusal is reported to main during
  // that call.
  main.AddHook(seen);
  auto logger = NewErrorLogger(o, main, telegramhook::HttpClient(api.Base()));
  ASSERT_EQ(seen->entries.size(), 1u);
  EXPECT_THAT(seen->entries[0].message, ::testing::StartsWith("Received error response from Telegram API (error code 401)"));
  EXPECT_THAT(seen->entries[0].message, ::testing::Not(HasSubstr("42:tok")));
  logger->Error("still logged");
  // Still the single request from construction: the Error call above sent nothing more to the
  // chat.
  EXPECT_EQ(api.Requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "error.log"));  // the file is not enabled
}

TEST(AccessWriter, WritesRawLinesOnlyWhenEnabled) {
  TempDir dir;
  settings::LogFileOptions o;
  o.Path = dir / "access.log";
  // off is built and used while Enabled still has its default, before the same options are
  // switched on for the second writer.
  Writer off(o);
  off.Write("x\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "access.log"));
  o.Enabled = true;
  Writer on(o);
  on.Write("GET / 200\n");
  EXPECT_EQ(ReadText(dir / "access.log"), "GET / 200\n");
}

}  // namespace
}  // namespace tarvik::filelogger
