// The report program runner and its output path, without a server: finding the program, its
// arguments, descriptors and signals as the child sees them, exit statuses, and stopping it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "internal/server/doc/report_output.h"
#include "internal/server/doc/report_program.h"
#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/fiber/workers.h"
#include "tests/internal/server/doc/report_stub.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::doc {
namespace {

using namespace std::chrono_literals;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

std::string Copy(const TempDir& dir, const std::string& name, mode_t mode) {
  const std::string path = dir / name;
  std::filesystem::copy_file(testing::ReportStubPath(), path);
  ::chmod(path.c_str(), mode);
  return path;
}

// PATH for the scope of a test.
class ScopedPath {
public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
  std::string old_;
};

TEST(FindReportProgram, APathOrTheSearchPath) {
  TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::create_directory(dir / "bin2");
  const std::string ok = Copy(dir, "bin/Report", 0755);
  Copy(dir, "bin2/Plain", 0644);
  std::filesystem::create_directory(dir / "bin2/Dir");

  auto found = FindReportProgram(ok);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, ok);
  EXPECT_FALSE(FindReportProgram(dir / "bin/Missing"));
  EXPECT_FALSE(FindReportProgram(dir / "bin2/Plain"));
  EXPECT_FALSE(FindReportProgram(dir / "bin2/Dir"));
  EXPECT_FALSE(FindReportProgram(""));

  ScopedPath path("relative:" + (dir / "bin2") + "::" + (dir / "bin"));
  auto searched = FindReportProgram("Report");
  ASSERT_TRUE(searched);
  EXPECT_EQ(*searched, ok);
  EXPECT_FALSE(FindReportProgram("Plain"));
  EXPECT_FALSE(FindReportProgram("Dir"));
  auto none = FindReportProgram("Nothing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "exec: \"Nothing\": executable file not found in $PATH");

  // A directory of PATH that is not absolute is never searched, even where the file lies there.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  {
    ScopedPath relative("bin");
    EXPECT_FALSE(FindReportProgram("Report"));
  }
  std::filesystem::current_path(cwd);
}

TEST(ReportFileElement, OneElementOfAtMost255Bytes) {
  struct Case {
    std::string name, format, element;
  } cases[] = {
      {"Счёт №1.pdf", "pdf", "Счёт №1.pdf"},
      {"a/../b.pdf", "pdf", "a_.._b.pdf"},
      {"../x.pdf", "pdf", ".._x.pdf"},
      {".", "", "_"},
      {"..", ".", "_"},
      {std::string("a\0b.pdf", 7), "pdf", "ab.pdf"},
      {"x.p/df", "p/df", "x.p_df"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportFileElement(c.name, c.format), c.element) << c.name;

  // Too long: cut inside the name on a character boundary, the extension kept.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "ж";  // two bytes each
  const std::string cut = ReportFileElement(longName + ".pdf", "pdf");
  EXPECT_TRUE(cut.ends_with("ж.pdf")) << cut;
  EXPECT_EQ(cut.size(), 254u);  // 251 bytes would end inside a letter: 125 letters and ".pdf"
  const std::string longFormat(300, 'f');
  EXPECT_EQ(ReportFileElement("n." + longFormat, longFormat).size(), 255u);
}

TEST(ReportDir, OwnPrivateAndGoneAfterwards) {
  TempDir temp;
  std::string path;
  {
    auto a = ReportDir::Make(temp.Path());
    auto b = ReportDir::Make(temp.Path());
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->Path(), b->Path());
    EXPECT_EQ(std::filesystem::path(a->Path()).parent_path(), temp.Path());
    struct stat st {};
    ASSERT_EQ(::stat(a->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    path = a->Path();
    std::filesystem::create_directory(path + "/sub");
    WriteText(path + "/sub/left.txt", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
  EXPECT_FALSE(ReportDir::Make(temp / "missing"));
}

// Live processes of the group (a stopped program's children belong to it); a killed orphan that
// init has yet to reap is no longer one.
int ProcessesInGroup(pid_t pgid) {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (auto* e = ::readdir(d)) {
    const std::string stat = ReadText(std::string("/proc/") + e->d_name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z') ++n;
  }
  ::closedir(d);
  return n;
}

class RunReport : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "log");
    program_ = Copy(dir_, "Report", 0755);
    ::setenv("REPORT_STUB_LOG", (dir_ / "log").c_str(), 1);
    ::unsetenv("REPORT_STUB_MODE");
  }
  void TearDown() override {
    for (const char* v : {"REPORT_STUB_LOG", "REPORT_STUB_MODE", "REPORT_STUB_SLEEP", "REPORT_STUB_CONTENT"})
      ::unsetenv(v);
  }
  // The one run's pid, from its argument log.
  pid_t LoggedPid() {
    for (int i = 0; i < 500; ++i) {
      for (const auto& e : std::filesystem::directory_iterator(dir_ / "log"))
        if (e.path().extension() == ".args") return std::stoi(e.path().stem().string());
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  TempDir dir_;
  std::string program_;
};

TEST_F(RunReport, TheArgumentsAsGivenAndTheExitStatus) {
  const std::vector<std::string> args{"form \"a b\" 'c' $HOME `x`", "doc", dir_ / "out.pdf", "base", "", "org",
                                      "127.0.0.1", "5432"};
  ASSERT_TRUE(RunReportProgram(program_, args, {}));
  EXPECT_EQ(ReadText(dir_ / "out.pdf"), "report");
  std::string expected = program_ + '\0';
  for (const auto& a : args) expected += a + '\0';
  EXPECT_EQ(ReadText(dir_ / ("log/" + std::to_string(LoggedPid()) + ".args")), expected);

  ::setenv("REPORT_STUB_MODE", "fail", 1);
  auto failed = RunReportProgram(program_, args, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "exit status 1");
  auto missing = RunReportProgram(dir_ / "Missing", args, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("Missing"), std::string::npos);
}

// The server's own descriptors (sockets, database connections) and its blocked signals never
// reach the program; its input and output are /dev/null.
TEST_F(RunReport, TheChildGetsNoDescriptorOrSignalMaskOfTheServer) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  const std::string out = dir_ / "seen";
  // cp reads its own status (the shell would clear its mask at start).
  auto sig = RunReportProgram("/bin/cp", {"/proc/self/status", out + ".status"}, {});
  auto st = RunReportProgram(
      "/bin/sh", {"-c", "ls /proc/self/fd > '" + out + ".fd'; readlink /proc/self/fd/0 > '" + out + ".in'"}, {});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaked);
  ASSERT_TRUE(sig) << sig.error().Message();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_NE(ReadText(out + ".status").find("SigBlk:\t0000000000000000\n"), std::string::npos);
  // 0, 1 (the redirection), 2 and the directory ls reads.
  EXPECT_EQ(ReadText(out + ".fd"), "0\n1\n2\n3\n");
  EXPECT_EQ(ReadText(out + ".in"), "/dev/null\n");
}

TEST_F(RunReport, AStopEndsTheProgramAndItsChildren) {
  ::setenv("REPORT_STUB_MODE", "sleep", 1);
  auto stopped = [&](const std::string& program, std::chrono::milliseconds killAfter) {
    std::stop_source stop;
    std::thread stopper([&] {
      LoggedPid();
      stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto st = RunReportProgram(program, {"f", "d", dir_ / "never.pdf", "b", "u", "o", "h", "1"}, stop.get_token(),
                               {killAfter});
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), kReportRunCancelled);
    const pid_t pid = LoggedPid();
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped
    EXPECT_EQ(ProcessesInGroup(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.pdf"));
    std::filesystem::remove_all(dir_ / "log");
    std::filesystem::create_directory(dir_ / "log");
  };
  stopped(program_, 5s);
  // One that ignores SIGTERM is killed after the grace time.
  const std::string stubborn = dir_ / "Stubborn";
  WriteText(stubborn, "#!/bin/sh\ntrap '' TERM\nexec '" + program_ + "' \"$@\"\n");
  ::chmod(stubborn.c_str(), 0755);
  stopped(stubborn, 200ms);
  // Already stopped: nothing starts.
  std::stop_source done;
  done.request_stop();
  EXPECT_FALSE(RunReportProgram(program_, {}, done.get_token()));
}

// On a request coroutine the start goes to the blocking pool and the wait suspends on the pidfd:
// other coroutines of the same worker thread go on meanwhile.
TEST_F(RunReport, OnACoroutineTheWorkerThreadStaysFree) {
  ::setenv("REPORT_STUB_MODE", "sleep", 1);
  ::setenv("REPORT_STUB_SLEEP", "0.5", 1);
  fiber::Workers w(1);
  w.Start();
  std::atomic<int> ticks{0};
  int ticksWhenDone = -1;
  std::promise<global::Status> ran;
  boost::asio::post(w.At(0), [&] {
    fiber::Spawn([&] {
      auto st = RunReportProgram(program_, {"f", "d", dir_ / "slow.pdf", "b", "u", "o", "h", "1"}, {});
      ticksWhenDone = ticks.load();
      ran.set_value(st);
    });
    fiber::Spawn([&] {
      for (int i = 0; i < 10; ++i) {
        fiber::SleepFor(10ms);
        ++ticks;
      }
    });
  });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_EQ(ticksWhenDone, 10);  // the other coroutine ran all along the half-second wait
  EXPECT_EQ(ReadText(dir_ / "slow.pdf"), "report");
}

}  // namespace
}  // namespace tarvik::doc
