/*
 * Runs the built server as a separate process, one command at a time, and checks its exit status,
 * its output and the files it leaves behind. Each test gets a fresh directory with empty configs
 * and data folders, so state passes from one command to the next only through the config file on
 * disk. Where a command would not show a value, the test loads that file itself with
 * settings::Config.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/settings/config.h"
#include "tests/cmd/server/run_server.h"

namespace tarvik {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::ReadText;
using testing::RunServer;
using testing::TempDir;
using testing::WriteText;

class ServerCli : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "configs");
    std::filesystem::create_directories(dir_ / "data");
  }
  // "-D data" is relative to the test directory the server runs in. Tests of the start without a
  // data directory, or with a wrong one, call RunServer directly.
  testing::ServerRun Run(const std::string& args, const std::string& env = "") {
    return RunServer(dir_, "-D data " + args, env);
  }
  TempDir dir_;
};

TEST_F(ServerCli, HelpAndVersionNeedNoConfiguration) {
  auto help = RunServer(dir_, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Tarvik ERP Server"));
  EXPECT_THAT(help.out, HasSubstr("update-currency"));
  auto version = RunServer(dir_, "--version");
  EXPECT_EQ(version.status, 0);
  // MatchesRegex must match the whole output, so one extra line, such as a notice about the config
  // file, would fail the test.
  EXPECT_THAT(version.out, MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+ \\(commit ([0-9a-f]+|unknown)\\)\n"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "configs"));
}

TEST_F(ServerCli, CommandLineErrorsPrintTheHelpAndTheMessage) {
  WriteText(dir_ / "plain-file", "x");
  // In order: a config file that is missing, a data directory that is missing, a data path that is
  // a plain file, both --add and --remove at once, no value, --add on a path outside "databases",
  // and an unknown command.
  for (const std::string args : {"-c missing.yaml config get", "-D missing config get", "-D plain-file config get",
                                 "-D data config set -a -r databases.x v", "-D data config set databases.x.host",
                                 "-D data config set -a http.address v", "-D data nothing"}) {
    auto r = RunServer(dir_, args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_THAT(r.out, HasSubstr("Usage:")) << args;
    // The expected prefix is taken from the path of the binary, so it follows the file name the
    // program was built under.
    EXPECT_THAT(r.err, StartsWith(std::filesystem::path(TARVIK_SERVER_BIN).filename().string() + ": error: ")) << args;
  }
  EXPECT_THAT(RunServer(dir_, "-D data config set databases.x.host").err, HasSubstr("expected \"<value>\""));
  EXPECT_THAT(RunServer(dir_, "-D data config set -a http.address v").err,
              HasSubstr("flags --add or --remove apply only with path \"databases\""));
}

TEST_F(ServerCli, FirstStartWritesTheDefaults) {
  auto r = Run("config get");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Используется конфигурационный файл \"" + (dir_ / "configs/tarvik-server.yaml") + "\""));
  EXPECT_THAT(r.out, HasSubstr("http {...}\n"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "configs/tarvik-server.yaml"));
}

TEST_F(ServerCli, ConfigSetAndGetRoundTripInEveryFormat) {
  for (const std::string file : {"c.json", "c.yaml", "c.toml"}) {
    SCOPED_TRACE(file);
    // Each format needs its own smallest valid document: an empty file is valid TOML but not JSON,
    // and "{}" is valid JSON and YAML but not TOML.
    WriteText(dir_ / file, file == "c.toml" ? "" : file == "c.json" ? "{}" : "{}\n");
    const std::string c = "-c " + file + " ";
    // The id is given as "Main" and reported as "main" from here on. Paths are matched without
    // regard to case, so databases.MAIN.port below reaches the same entry, and a second add is a
    // duplicate.
    auto add = Run(c + "config set --add databases.Main x");
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "OK\n");
    auto again = Run(c + "config set --add databases.Main x");
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("database \"main\" already exists"));
    EXPECT_EQ(Run(c + "config set databases.MAIN.port 6543").out, "OK\n");
    EXPECT_EQ(Run(c + "config set http.accessLog.enabled true").out, "OK\n");
    EXPECT_EQ(Run(c + "config set databases.main.password 'p w'").out, "OK\n");
    EXPECT_EQ(Run(c + "config get databases.main.port").out, "6543\n");
    EXPECT_EQ(Run(c + "config get http.accesslog.enabled").out, "true\n");
    // Nothing has set "database" so far: adding the first database also made it the current one.
    EXPECT_EQ(Run(c + "config get database").out, "main\n");
    EXPECT_EQ(Run(c + "config get databases").out, "main {...}\n");
    // A password asked for directly prints nothing at all, not even a newline. Inside its group,
    // as with updater.projectRole below, it is shown as asterisks, so a reader can tell that one
    // is set without seeing it.
    EXPECT_EQ(Run(c + "config get databases.main.password").out, "");
    EXPECT_EQ(Run(c + "config set updater.projectRole.password role-pw").out, "OK\n");
    EXPECT_EQ(Run(c + "config get updater.projectRole.password").out, "");
    EXPECT_EQ(Run(c + "config get updater.projectRole").out, "password=******\n");
    EXPECT_EQ(Run(c + "config get http.trustedProxies").out, "");

    // The commands do not print passwords, so the file is loaded here to prove that the quoted
    // value kept its space. The load must succeed before the entries are read.
    settings::Config loaded("tarvik-server", dir_.Path(), dir_ / "data", dir_ / file);
    ASSERT_TRUE(loaded.Load(false));
    EXPECT_EQ(loaded.Opts().Databases.at(0).Password, "p w");
    EXPECT_EQ(loaded.Opts().Databases.at(0).Port, 6543);

    auto unknown = Run(c + "config get databases.other.port");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("path \"other\" not found"));
    auto list = Run(c + "config set http.trustedProxies x");
    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(list.err, HasSubstr("option \"http.trustedproxies\" does not support setting value in this way"));
    // 70000 is above 65535, the highest port. Cut to 16 bits it would become 4464, so it has to be
    // refused, and the read below confirms that 6543 is still stored.
    auto wrap = Run(c + "config set databases.main.port 70000");
    EXPECT_EQ(wrap.status, 1);
    EXPECT_THAT(wrap.err, HasSubstr("out of range"));
    EXPECT_EQ(Run(c + "config get databases.main.port").out, "6543\n");
    // The current database can only be switched to one that is already in the list.
    auto other = Run(c + "config set database other");
    EXPECT_EQ(other.status, 1);
    EXPECT_THAT(other.err, HasSubstr("database \"other\" not found"));

    EXPECT_EQ(Run(c + "config set --add databases.second x").out, "OK\n");
    // Removing the current database hands that role to the remaining one. Once the last is removed
    // the setting is empty, and reading it prints a bare newline.
    EXPECT_EQ(Run(c + "config set --remove databases.main x").out, "OK\n");
    EXPECT_EQ(Run(c + "config get database").out, "second\n");
    EXPECT_EQ(Run(c + "config set -r databases.second x").out, "OK\n");
    EXPECT_EQ(Run(c + "config get database").out, "\n");
    EXPECT_THAT(Run(c + "config set -r databases.second x").err, HasSubstr("database \"second\" not found"));
  }
}

TEST_F(ServerCli, BadStartsEndWithStatusOne) {
  WriteText(dir_ / "bad.json", "{\"http\": {\"address\": }");
  auto bad = Run("-c bad.json config get");
  EXPECT_EQ(bad.status, 1);
  // Column 22 is the closing brace found where a value should start: the text up to and including
  // the space after "address": takes 21 characters.
  EXPECT_THAT(bad.out, HasSubstr("Возникла ошибка при чтении конфигурационного файла: не удалось открыть файл "
                                 "конфигурации \"" + (dir_ / "bad.json") + "\": line 1, column 22"));
  // A file that cannot be parsed is left as it was and not replaced with defaults, so the user can
  // still repair it.
  EXPECT_EQ(ReadText(dir_ / "bad.json"), "{\"http\": {\"address\": }");

  // This password has no "encrypted:" prefix. It is handled as ciphertext, so plain text fails the
  // authentication check and ends the start.
  WriteText(dir_ / "plain.json", R"({"databases":[{"id":"main","password":"hunter22hunter22hunter22hunter22hunter22"}]})");
  auto plain = Run("-c plain.json config get");
  EXPECT_EQ(plain.status, 1);
  EXPECT_THAT(plain.err, HasSubstr("cipher: message authentication failed"));

  WriteText(dir_ / "ok.json", R"({"log":{"level":"chatty"}})");
  auto level = Run("-c ok.json config get");
  EXPECT_EQ(level.status, 1);
  EXPECT_THAT(level.out, HasSubstr("[FATAL] not a valid log level: \"chatty\""));
  EXPECT_EQ(Run("-c ok.json config get", "TARVIK_LOG_LEVEL=WARN").status, 0);  // the environment wins
  EXPECT_EQ(Run("-c ok.json config get", "TARVIK_LOG_LEVEL=chatty").status, 1);
}

TEST_F(ServerCli, CommandsReportTheirFailures) {
  WriteText(dir_ / "c.json", "{}");
  // An empty configuration lists no databases, so both commands fail at the lookup, with no
  // connection needed.
  auto currency = Run("-c c.json update-currency main");
  EXPECT_EQ(currency.status, 1);
  EXPECT_THAT(currency.err, HasSubstr("database \"main\" not found"));

  auto reset = Run("-c c.json reset main");
  EXPECT_EQ(reset.status, 1);
  EXPECT_THAT(reset.err, HasSubstr("database \"main\" is not found"));

  // run ends at once without its GeoIP database: a fatal error, and nothing else is said.
  WriteText(dir_ / "c.json", R"({"paths":{"geoDB":")" + (dir_ / "none.sqlite") + R"("}})");
  auto run = Run("-c c.json run");
  EXPECT_EQ(run.status, 1);
  // The first group lets other log lines come before, but the pattern has to reach the end of the
  // output, so the fatal message must come last.
  EXPECT_THAT(run.out, MatchesRegex("(.*\n)*[-0-9]+ [:0-9]+ \\[FATAL\\] database \"[^\"]*none.sqlite\" doesn't exist\n"));
  EXPECT_EQ(run.err, "");
}

TEST_F(ServerCli, AProgramThatCannotBeMadeEndsTheStartAtTheFatalLevel) {
  WriteText(dir_ / "c.json", "{}");
  WriteText(dir_ / "data/jwt-pub.pem", "public");  // the private key file is missing
  auto r = Run("-c c.json config get");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[FATAL] Возникла ошибка при запуске программы: open " + (dir_ / "data/jwt-priv.pem") +
                               ": No such file or directory"));
}

TEST_F(ServerCli, APasswordIsAskedOnlyFromATerminal) {
  WriteText(dir_ / "c.json", R"({"databases":[{"id":"main","password":"encrypted:"}]})");
  const std::string before = ReadText(dir_ / "c.json");
  auto r = Run("-c c.json config set databases.main.password");  // standard input is /dev/null
  EXPECT_EQ(r.status, 1);
  // This is the system's text for ENOTTY, the error a terminal call gives on something that is not
  // a terminal. The command must fail here and not take an empty password from the closed input.
  EXPECT_THAT(r.err, HasSubstr("Inappropriate ioctl for device"));
  EXPECT_EQ(ReadText(dir_ / "c.json"), before);
}

TEST_F(ServerCli, TheMainLogFileIsWrittenWhenEnabled) {
  // Neither SetUp nor this test makes the logs folder, so the server has to create it before it
  // opens the file.
  WriteText(dir_ / "c.json", R"({"log":{"enabled":true,"path":")" + (dir_ / "logs/main.log") + R"("}})");
  ASSERT_EQ(Run("-c c.json config get").status, 0);
  const std::string text = ReadText(dir_ / "logs/main.log");
  EXPECT_THAT(text, HasSubstr("[INFO] Используется конфигурационный файл"));
  // Escape sequences for colour start with these two characters; the log file must hold plain
  // text.
  EXPECT_EQ(text.find("\x1b["), std::string::npos);
}

}  // namespace
}  // namespace tarvik
