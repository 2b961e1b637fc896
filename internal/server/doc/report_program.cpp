#include "internal/server/doc/report_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pkg/fiber/blocking.h"
#include "pkg/fiber/wait.h"

extern char** environ;

namespace tarvik::doc {
namespace {

using global::Error;

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Whether path names a regular file we may execute; the reason when not.
global::Status CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 || ::access(path.c_str(), X_OK) != 0)
    return Error("exec: " + Quoted(path) + ": permission denied");
  return {};
}

// The child's spawn attributes and file actions, released on every way out.
class SpawnSetup {
public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attrs_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attrs_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Input and output from and to /dev/null, standard error kept, every other descriptor closed
  // (listening and client sockets, database connections); signals at their defaults and none
  // blocked (the server blocks SIGTERM and SIGINT for its watcher thread, and a child would
  // inherit that); a process group of its own, so a stop reaches the program's own children.
  int Prepare() {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = 0;
    if ((rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigmask(&attrs_, &none)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigdefault(&attrs_, &all)) != 0) return rc;
    if ((rc = posix_spawnattr_setpgroup(&attrs_, 0)) != 0) return rc;
    return posix_spawnattr_setflags(&attrs_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attrs() const { return &attrs_; }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attrs_;
};

// A started child: its pid and a pidfd that becomes readable when it has ended.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
};

global::Expected<Child> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.Prepare(); rc != 0) return Error("fork/exec " + program + ": " + std::strerror(rc));
  Child child;
  if (int rc = ::posix_spawn(&child.pid, program.c_str(), setup.Actions(), setup.Attrs(), argv.data(), environ);
      rc != 0)
    return Error("fork/exec " + program + ": " + std::strerror(rc));
  // Called directly: the wrapper of this glibc is declared without C linkage. The descriptor is
  // close-on-exec by itself.
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  if (child.pidfd < 0) {
    const int err = errno;
    ::kill(-child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error(std::string("pidfd_open: ") + std::strerror(err));
  }
  return child;
}

// "exit status 1", "signal: killed" (" (core dumped)" when it did).
std::string ExitText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
  const char* name = ::sigdescr_np(info.si_status);
  std::string text = "signal: " + (name ? std::string(name) : "signal " + std::to_string(info.si_status));
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (info.si_code == CLD_DUMPED) text += " (core dumped)";
  return text;
}

// Waits on the pidfd until the child has ended, the deadline has passed or stop is requested;
// true when it has ended. The child is not reaped here: while it is unreaped, its pid and
// process group id stay ours.
bool WaitEnded(const Child& child, fiber::FdWatch& watch, fiber::Clock::time_point deadline, std::stop_token stop = {}) {
  while (true) {
    siginfo_t info{};
    const int rc = ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid != 0) return true;
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0) return true;  // nothing to wait for (reaped elsewhere): Reap reports it
    if (watch.Wait(true, false, deadline, stop) != fiber::WaitResult::Ready) return false;
  }
}

// Reaps the ended child; its status.
global::Expected<siginfo_t> Reap(const Child& child) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED) != 0) {
    if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
  }
  return info;
}

}  // namespace

global::Expected<std::string> FindReportProgram(std::string_view setting) {
  if (setting.empty()) return Error("exec: no command");
  if (setting.find('/') != std::string_view::npos) {
    std::string path(setting);
    if (auto st = CheckExecutable(path); !st) return st.error();
    return path;
  }
  // Directories of PATH that are not absolute (an empty entry, ".") would resolve against the
  // working directory: never searched.
  const char* searchPath = std::getenv("PATH");
  std::string_view dirs = searchPath ? searchPath : "";
  for (size_t from = 0; from <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', from), dirs.size());
    const std::string_view dir = dirs.substr(from, colon - from);
    from = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(setting);
    if (CheckExecutable(candidate)) return candidate;
  }
  return Error("exec: " + Quoted(setting) + ": executable file not found in $PATH");
}

global::Status RunReportProgram(const std::string& program, const std::vector<std::string>& args,
                                std::stop_token stop, const ReportRunOptions& options) {
  if (stop.stop_requested()) return Error(std::string(kReportRunCancelled));
  auto started = fiber::RunBlocking([&] { return Start(program, args); });
  if (!started) return started.error();
  const Child child = *started;
  struct ClosePidfd {
    int fd;
    ~ClosePidfd() { ::close(fd); }
  } closePidfd{child.pidfd};

  fiber::FdWatch watch(child.pidfd);
  if (!WaitEnded(child, watch, fiber::kNoDeadline, stop)) {
    // Stopped: the program's group is asked to end, and what is left of it after the grace time
    // (the program itself, or children it started) is killed before the program is reaped.
    ::killpg(child.pid, SIGTERM);
    WaitEnded(child, watch, fiber::Clock::now() + options.killAfter);
    ::killpg(child.pid, SIGKILL);
    WaitEnded(child, watch, fiber::kNoDeadline);
    (void)Reap(child);
    return Error(std::string(kReportRunCancelled));
  }
  auto info = Reap(child);
  if (!info) return info.error();
  if (info->si_code == CLD_EXITED && info->si_status == 0) return {};
  return Error(ExitText(*info));
}

}  // namespace tarvik::doc
