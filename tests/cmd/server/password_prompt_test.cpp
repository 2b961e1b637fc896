/*
 * Runs the built server on a pseudo-terminal, because its password prompt reads from a terminal
 * and not from a plain pipe. Each test starts with a config file holding one database, passes a
 * "config set" command and scripted answers to RunWithPty, then judges the screen text, the exit
 * status and what the config file holds afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "pkg/settings/config.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik {
namespace {

using testing::TempDir;

// The server under a pseudo-terminal: answers each prompt with the next line.
struct PtyRun {
  // Stays -1 for a child that did not exit by itself, such as one ended by a signal.
  int status = -1;
  std::string screen;
};

PtyRun RunWithPty(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& answers) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::chdir(dir.Path().c_str());
    ::unsetenv("TARVIK_CONFIG_PASSPHRASE");
    // The pointers borrow from args, which outlives the exec call; the casts are there because
    // execv takes non-const char pointers.
    std::vector<char*> argv{const_cast<char*>(TARVIK_SERVER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TARVIK_SERVER_BIN, argv.data());
    ::_exit(127);
  }
  PtyRun run;
  size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The 200 ms limit brings the loop back to its deadline check even while the child prints
    // nothing.
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[512];
      ssize_t n = ::read(master, buf, sizeof buf);
      // On Linux a read from the master fails with EIO once the other side is closed, so a
      // negative result means the end just as zero does.
      if (n <= 0) break;  // the child has gone
      run.screen.append(buf, size_t(n));
    }
    // Counts over the whole screen and not the last chunk, so a prompt split between two reads is
    // still found. "New password: " and "Retype new password: " both contain the searched text,
    // which makes the count 1 and then 2.
    size_t prompts = 0;
    for (size_t at = run.screen.find("password: "); at != std::string::npos; at = run.screen.find("password: ", at + 1))
      ++prompts;
    // Sends a line only when there are more prompts than answers given: with one prompt and none
    // answered the first line goes out, and the second waits until the count is 2.
    if (answered < answers.size() && prompts > answered) {
      std::string line = answers[answered++] + "\n";
      (void)::write(master, line.data(), line.size());
    }
  }
  int st = 0;
  // A child still waiting for input at the deadline would block the test forever.
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
  ::close(master);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

class PasswordPrompt : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    testing::WriteText(dir_ / "c.json", R"({"databases":[{"id":"main","password":"encrypted:"}]})");
  }
  std::string StoredPassword() {
    // Reads the value back through the settings loader and not from the file text, so it can be
    // compared with the password as typed.
    settings::Config c("tarvik-server", dir_.Path(), dir_ / "data", dir_ / "c.json");
    EXPECT_TRUE(c.Load(false));
    return c.Opts().Databases.at(0).Password;
  }
  TempDir dir_;
};

TEST_F(PasswordPrompt, AsksTwiceWithoutEcho) {
  auto run = RunWithPty(dir_, {"-D", "data", "-c", "c.json", "config", "set", "databases.main.password"},
                        {"s3cr3t value", "s3cr3t value"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_THAT(run.screen, ::testing::HasSubstr("New password: "));
  EXPECT_THAT(run.screen, ::testing::HasSubstr("Retype new password: "));
  EXPECT_THAT(run.screen, ::testing::HasSubstr("OK"));
  // A terminal with echo on would copy the typed line back to the master, so any trace of it on
  // the screen means echo was left on.
  EXPECT_EQ(run.screen.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(StoredPassword(), "s3cr3t value");
}

TEST_F(PasswordPrompt, DifferentEntriesAreRefused) {
  const std::string before = testing::ReadText(dir_ / "c.json");
  auto run = RunWithPty(dir_, {"-D", "data", "-c", "c.json", "config", "set", "databases.main.password"},
                        {"one", "two"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.screen, ::testing::HasSubstr("passwords do not match"));
  EXPECT_EQ(testing::ReadText(dir_ / "c.json"), before);
}

TEST_F(PasswordPrompt, TwoEmptyEntriesChangeNothing) {
  const std::string before = testing::ReadText(dir_ / "c.json");
  auto run = RunWithPty(dir_, {"-D", "data", "-c", "c.json", "config", "set", "databases.main.password"}, {"", ""});
  EXPECT_EQ(run.status, 0);
  // Two empty entries match, so this is no error, but the missing "OK" and the unchanged file show
  // that nothing was stored.
  EXPECT_EQ(run.screen.find("OK"), std::string::npos);
  EXPECT_EQ(testing::ReadText(dir_ / "c.json"), before);
}

}  // namespace
}  // namespace tarvik
