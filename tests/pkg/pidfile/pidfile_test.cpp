/*
 * The tests claim a pid file through NewPIDFile and check the outcome by its text, its mode and
 * the error returned. A claim replaces a file that names no running process, if overwriting is
 * allowed, and is refused while another process holds it. Real child processes stand in for dead
 * owners and for rivals, because both the lock and the process lookup concern separate processes.
 * Each test works in its own temporary directory, so files left by one do not affect the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "pkg/pidfile/pidfile.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::pidfile {
namespace {

using testing::ReadText;
using testing::WriteText;

// The exact text a claimed file holds: the decimal id and one newline.
std::string Own() { return std::to_string(::getpid()) + "\n"; }

// The id of a process that has ended (and been reaped).
int DeadPid() {
  // The parent reaps the child before returning, because an ended but unreaped process keeps its
  // entry in /proc and would still seem to exist.
  const pid_t child = ::fork();
  // _exit skips exit handlers and the flushing of buffers copied from the parent, so the child
  // leaves no trace in the test's output.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class PidFileTest : public ::testing::Test {
protected:
  std::string Path() const { return dir_ / "tarvik-updater.pid"; }
  testing::TempDir dir_;
};

TEST_F(PidFileTest, ANewFileInAMadeDirectory) {
  const std::string path = dir_ / "a/b/tarvik-updater.pid";
  auto file = NewPIDFile(path, {WithOverwriteStale(true)});
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(ReadText(path), Own());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. The directories below need their
  // execute bit, hence 0700 for them.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*Content(path), ::getpid());
  ASSERT_TRUE(file->Remove());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PidFileTest, WhatIsReplacedAndWhatBlocks) {
  // Text that is no positive number counts as stale, just like a dead process. Process 1 is
  // running, so it blocks even with overwriting allowed, and blanks around it change nothing. The
  // file's own process is accepted without overwriting.
  struct Case {
    const char* what;
    std::string content;
    bool overwrite;
    std::string error;  // empty: the file now names this process
  } cases[] = {
      {"a dead process", std::to_string(DeadPid()) + "\n", true, ""},
      {"letters", "abc", true, ""},
      {"this process", Own(), false, ""},
      {"a negative number", "-5", true, ""},
      {"a live process", "1\n", true, "process is running"},
      {"a live process among blanks", "  1 \n", true, "process is running"},
      {"a dead process, no overwriting", std::to_string(DeadPid()), false,
       "pidfile exists but process is not running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(Path(), c.content);
    auto file = NewPIDFile(Path(), {WithOverwriteStale(c.overwrite)});
    if (c.error.empty()) {
      ASSERT_TRUE(file) << file.error().Message();
      EXPECT_EQ(ReadText(Path()), Own());
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().Message(), c.error);
      // A refusal leaves the file as it was, so the other process's record survives.
      EXPECT_EQ(ReadText(Path()), c.content);
    }
  }
}

TEST_F(PidFileTest, ALinkIsReplacedNeverFollowed) {
  const std::string victim = dir_ / "victim";
  WriteText(victim, "precious\n");
  ASSERT_EQ(::symlink(victim.c_str(), Path().c_str()), 0);
  EXPECT_FALSE(Content(Path()));  // a link reads as missing
  auto file = NewPIDFile(Path(), {WithOverwriteStale(true)});
  ASSERT_TRUE(file) << file.error().Message();
  // Writing through the link would have put this process's id here.
  EXPECT_EQ(ReadText(victim), "precious\n");
  struct stat st {};
  // lstat looks at the path itself, where stat would follow a link and report its target.
  ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadText(Path()), Own());
}

// Processes that start together over a stale file: exactly one takes it, every round, and holds
// it while it lives; the others are told a process runs.
TEST_F(PidFileTest, OfProcessesStartedTogetherExactlyOneRuns) {
  constexpr int kRounds = 50, kProcesses = 16;
  for (int round = 0; round < kRounds; ++round) {
    WriteText(Path(), std::to_string(DeadPid()) + "\n");
    // go is the starting gate, told carries one verdict byte from each child, and done keeps the
    // winner alive until all verdicts are in.
    int go[2], told[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child closes its inherited write ends of go and done first: a pipe reports its end
      // only when no writer is left, so its own copies would block its reads forever.
      if (child == 0) {
        ::close(go[1]);
        ::close(done[1]);
        char ch;
        (void)::read(go[0], &ch, 1);  // every process starts at once, when the pipe closes
        auto file = NewPIDFile(Path(), {WithOverwriteStale(true)});
        // R for the one that runs, N for one told that a process runs, E for any other error,
        // which no count below allows.
        const char verdict = file ? 'R' : file.error().Message() == kProcessRunning ? 'N' : 'E';
        (void)::write(told[1], &verdict, 1);
        if (file) (void)::read(done[0], &ch, 1);  // the run lasts until every process has told
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(told[1]);
    ::close(done[0]);
    ::close(go[1]);
    // Closing the last write end of go has just released the children. The write end of done stays
    // open until the verdicts are read; closed sooner, the winner could exit and a late child
    // would rightly take the file as well.
    std::string verdicts;
    char ch;
    while (verdicts.size() < size_t(kProcesses) && ::read(told[0], &ch, 1) == 1) verdicts += ch;
    ::close(done[1]);
    // Waiting comes after done is closed, since the winner exits only then.
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    ::close(told[0]);
    ASSERT_EQ(verdicts.size(), size_t(kProcesses)) << "round " << round;
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'R'), 1) << "round " << round << ": " << verdicts;
    // With 16 processes this means 15 refusals beside the single R.
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'N'), kProcesses - 1) << "round " << round << ": " << verdicts;
  }
}

TEST_F(PidFileTest, TheFileIsHeldWhileTheRecordLives) {
  {
    // The record lives in this inner block, across the child's attempt, and is removed before the
    // new claim after it.
    auto file = NewPIDFile(Path(), {WithOverwriteStale(true)});
    ASSERT_TRUE(file) << file.error().Message();
    const pid_t child = ::fork();
    if (child == 0) {
      // The lock decides, not the text: a second process is refused even where the file names
      // a process that ended.
      WriteText(Path(), std::to_string(DeadPid()) + "\n");
      auto second = NewPIDFile(Path(), {WithOverwriteStale(true)});
      ::_exit(!second && second.error().Message() == kProcessRunning ? 0 : 1);
    }
    // Preset to a failing value; 0 afterwards means that the child exited normally with code 0, so
    // its claim was refused with the expected message.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(file->Remove());
  }
  // Once removed, the path can be claimed again, even by the same process.
  auto next = NewPIDFile(Path(), {WithOverwriteStale(true)});
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(ReadText(Path()), Own());
}

TEST_F(PidFileTest, ContentTexts) {
  WriteText(Path(), "abc");
  auto invalid = Content(Path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "pidfile has invalid contents");
  auto missing = Content(dir_ / "missing.pid");
  ASSERT_FALSE(missing);
  // A failed open names the path and the system's reason, which sets it apart from a file that was
  // read but holds no number.
  EXPECT_EQ(missing.error().Message(), "open " + (dir_ / "missing.pid") + ": No such file or directory");
  // Blanks on both sides are skipped: a tab, 42, a space and a newline read as 42.
  WriteText(Path(), "\t42 \n");
  EXPECT_EQ(*Content(Path()), 42);
}

TEST(ProcessExists, ByProc) {
  EXPECT_TRUE(processExists(1));
  EXPECT_TRUE(processExists(::getpid()));
  EXPECT_FALSE(processExists(DeadPid()));
  // A negative number is no process id, though kill would take -1 to mean every process it may
  // signal.
  EXPECT_FALSE(processExists(-1));
}

}  // namespace
}  // namespace tarvik::pidfile
