#include "pkg/pidfile/pidfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tarvik::pidfile {

// The descriptor of the taken file; closing it releases the lock.
class PIDFile::Held {
public:
  explicit Held(int fd) : fd_(fd) {}
  ~Held() { ::close(fd_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

namespace {

using global::Error;
using global::Expected;
using global::Status;

// Opening the path again when it changed under the lock's taker: a run that ended removes its
// file, and the next one makes a new one.
constexpr int kTakeAttempts = 16;

Error SystemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

Expected<int> ParsePid(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return Error(std::string(kFileInvalid));
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int pid = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || ptr != text.data() + text.size()) return Error(std::string(kFileInvalid));
  return pid;
}

// The pid the open file names, read from its start.
Expected<int> ReadPid(int fd, const std::string& path) {
  std::string text;
  char buf[256];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
    if (text.size() > 4096) break;  // no pid file is this long
  }
  return ParsePid(text);
}

// Another process than this one holds the file.
bool OtherRunning(int pid) { return pid != ::getpid() && processExists(pid); }

// mkdir -p with mode 0700 for every directory made.
Status MakeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (auto st2 = MakeDirs(dir.parent_path()); !st2) return st2;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SystemError("mkdir", dir.string(), errno);
  return {};
}

// Whether the path still names the open file (and not a file made after it was removed).
bool StillAtPath(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

Status WritePid(int fd, const std::string& path, int pid) {
  const std::string text = std::to_string(pid) + "\n";
  (void)::fchmod(fd, 0600);
  if (::ftruncate(fd, 0) != 0) return SystemError("write", path, errno);
  const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
  if (n != static_cast<ssize_t>(text.size())) return SystemError("write", path, n < 0 ? errno : EIO);
  return {};
}

}  // namespace

Option WithOverwriteStale(bool overwrite) {
  return [overwrite](PIDFile& f) { f.overwrite_ = overwrite; };
}

Expected<int> Content(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  auto pid = ReadPid(fd, path);
  ::close(fd);
  return pid;
}

bool processExists(int pid) {
  std::error_code ec;
  return std::filesystem::is_directory("/proc/" + std::to_string(pid), ec);
}

Expected<PIDFile> NewPIDFile(std::string path, const std::vector<Option>& options) {
  if (auto pid = Content(path); pid && OtherRunning(*pid)) return Error(std::string(kProcessRunning));
  PIDFile file;
  file.path_ = std::move(path);
  file.pid_ = ::getpid();
  for (const auto& option : options) option(file);
  if (auto st = file.Write(); !st) return st.error();
  return file;
}

Status PIDFile::Write() const {
  if (held_) return WritePid(held_->fd(), path_, pid_);
  if (auto st = MakeDirs(std::filesystem::path(path_).parent_path()); !st) return st;
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
      // A link: the entry goes, never what it points to.
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path_, errno);
      continue;
    }
    if (fd < 0) return SystemError("open", path_, errno);
    auto held = std::make_shared<const Held>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Error(std::string(kProcessRunning));
      return SystemError("lock", path_, errno);
    }
    if (!StillAtPath(fd, path_)) continue;
    if (auto pid = ReadPid(fd, path_); pid) {
      if (OtherRunning(*pid)) return Error(std::string(kProcessRunning));
      if (!overwrite_ && *pid != pid_) return Error(std::string(kFileStale));
    }
    if (auto st = WritePid(fd, path_, pid_); !st) return st;
    held_ = std::move(held);
    return {};
  }
  return Error(std::string(kProcessRunning));  // the file kept being replaced: others are taking it
}

Status PIDFile::Remove() const {
  if (::unlink(path_.c_str()) != 0) return SystemError("remove", path_, errno);
  return {};
}

}  // namespace tarvik::pidfile
