/*
 * Starts a child process with its three standard streams redirected, trades data with it until
 * both of its outputs end, reaps it and turns a bad ending into an error text. Control runs
 * through RunCommand: it makes the pipes, spawns, closes its copies of the child's ends, lets
 * Exchange move the bytes and only then waits. Fd owns the descriptors, so an early return closes
 * whatever was opened so far. MaskSecrets takes no part in running the child; a caller applies it
 * to text that is about to be reported.
 */
#include "internal/updater/pgutils/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace tarvik::pgutils {
namespace {

using global::Error;
using global::Status;

// A file descriptor closed when it leaves scope.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so exactly one Fd closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool MakePipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps these ends out of the child except where dup2 copies them to 0, 1 and 2.
  // Otherwise the child would inherit the write end of its own input pipe and never see end of
  // file there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "exit status 1", "signal: killed" (with " (core dumped)" when it did).
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));
    // sigdescr_np returns null for a signal it does not know, and the number is printed instead.
    // Signal 9 is described as "Killed" and becomes "signal: killed".
    std::string text = "signal: " + (name ? Lower(name) : "signal " + std::to_string(WTERMSIG(status)));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status unknown";
}

std::string StartErrorText(const std::string& program, int err) {
  // A name without a slash is searched on PATH, so ENOENT then means that the search found
  // nothing. With a slash the system's own error text is used.
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return "exec: \"" + program + "\": executable file not found in $PATH";
  }
  return "exec: \"" + program + "\": " + std::strerror(err);
}

// SIGPIPE stays blocked while this thread feeds a child that may close its input early; a
// signal raised by our own write is taken back before the old mask returns.
class SigpipeBlock {
public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // Looked up before blocking: a SIGPIPE already pending was not raised by our write and must
    // stay pending.
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    if (raised_ && !wasPending_) {
      const timespec zero{0, 0};
      // The zero timeout takes the signal without waiting. This has to happen before the old mask
      // returns, or the signal would be delivered at that moment.
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

private:
  sigset_t pipe_{}, old_{};
  bool wasPending_ = false, raised_ = false;
};

// Feeds input and drains both outputs until the child has closed them.
void Exchange(Fd& in, Fd& out, Fd& err, std::string_view input, CommandOutput& output) {
  SigpipeBlock sigpipe;
  size_t written = 0;
  // With nothing to send, closing at once gives the child end of file.
  if (in.get() >= 0 && input.empty()) in.Close();
  char buf[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed descriptors are left out of the poll set, so positions shift. With out already
    // closed, err sits at 0, in at 1, and outAt stays -1.
    int outAt = -1, errAt = -1, inAt = -1;
    if (out.get() >= 0) fds[outAt = n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[errAt = n++] = {err.get(), POLLIN, 0};
    if (in.get() >= 0) fds[inAt = n++] = {in.get(), POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int at, Fd& fd, std::string& sink) {
      // Tests for any event, not just POLLIN: a hangup without data must also reach read, whose 0
      // closes the descriptor. Otherwise poll would keep returning at once for it.
      if (at < 0 || fds[at].revents == 0) return;
      const ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) sink.append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) fd.Close();
    };
    drain(outAt, out, output.out);
    drain(errAt, err, output.err);
    if (inAt >= 0 && fds[inAt].revents != 0) {
      // The pipe may take only part of the input; written marks where the next round goes on.
      const ssize_t put = ::write(in.get(), input.data() + written, input.size() - written);
      if (put > 0) {
        written += static_cast<size_t>(put);
        // Closing after the last byte is what tells the child that its input is complete.
        if (written == input.size()) in.Close();
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        if (errno == EPIPE) sigpipe.Raised();
        in.Close();  // the child stopped reading; what it wrote still counts
      }
    }
  }
}

}  // namespace

Status RunCommand(const std::string& program, const std::vector<std::string>& args,
                  const std::optional<std::string_view>& input, CommandOutput& output) {
  // An absent input and an empty one differ: the first gives the child /dev/null, the second a
  // pipe that Exchange closes at once.
  Pipe in, out, err;
  if ((input && !MakePipe(in)) || !MakePipe(out) || !MakePipe(err)) {
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  Fd devNull;
  if (!input) {
    devNull = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.get() < 0) return Error(std::string("open /dev/null: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
  // originals vanish.
  posix_spawn_file_actions_adddup2(&actions, input ? in.read.get() : devNull.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  // psql warns when started in a directory its user cannot enter.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // A child inherits blocked and ignored signals. The empty mask and the default SIGPIPE action
  // keep this process's settings from changing how the tool reacts to a closed pipe.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers refer to the caller's strings, which outlive the spawn call. No shell is
  // involved, so spaces and quotes in an argument reach the program unchanged.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error(StartErrorText(program, rc));

  // Needed before Exchange: while this process still holds the write ends of out and err, reading
  // them never reaches end of file and the loop would not finish.
  in.read.Close();
  out.write.Close();
  err.write.Close();
  devNull.Close();
  // poll only promises room for some bytes. A blocking write of a large input could stall here
  // while the child stalls on a full output pipe.
  if (in.write.get() >= 0) SetNonBlocking(in.write.get());
  SetNonBlocking(out.read.get());
  SetNonBlocking(err.read.get());
  Exchange(in.write, out.read, err.read, input.value_or(std::string_view{}), output);

  int status = 0;
  // Waiting comes after the draining, since a child blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error(ExitText(status));
  return {};
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  auto add = [&forms](std::string form) {
    // A secret without quotes or backslashes yields the same text three times; it is kept once.
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    add(s);
    // As an SQL literal: quotes doubled, and as quote_literal writes it, backslashes doubled too.
    std::string quotes, both;
    // For the secret a'b\c, quotes becomes a''b\c and both becomes a''b\\c.
    for (char c : s) {
      quotes.push_back(c);
      both.push_back(c);
      if (c == '\'') {
        quotes.push_back(c);
        both.push_back(c);
      } else if (c == '\\') {
        both.push_back(c);
      }
    }
    add(std::move(quotes));
    add(std::move(both));
  }
  // Longest first, so a secret inside a longer one does not leave the rest of it behind.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  static constexpr std::string_view kMask = "******";
  for (const auto& form : forms) {
    // The search resumes behind the inserted mask, so its own asterisks are not matched again for
    // this form.
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + kMask.size())) {
      text.replace(at, form.size(), kMask);
    }
  }
  return text;
}

}  // namespace tarvik::pgutils
