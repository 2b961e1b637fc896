#include "pkg/pidfile/pidfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tarvik::pidfile {
namespace {

using global::Error;
using global::Expected;
using global::Status;

Error SystemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

// The file as it was read: its identity (so that only this entry is ever unlinked) and content.
struct Entry {
  bool present = false;  // something (a file, a link) is at the path
  dev_t dev = 0;
  ino_t ino = 0;
  Expected<int> pid = Error("no entry");
};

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

Entry Read(const std::string& path) {
  Entry e;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    e.present = true;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
  }
  e.pid = Content(path);
  return e;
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

}  // namespace

Option WithOverwriteStale(bool overwrite) {
  return [overwrite](PIDFile& f) { f.overwrite_ = overwrite; };
}

Expected<int> Content(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  std::string text;
  char buf[256];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return SystemError("read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 4096) break;  // no pid file is this long
  }
  ::close(fd);
  return ParsePid(text);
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
  const Entry entry = Read(path_);
  if (entry.pid) {
    if (OtherRunning(*entry.pid)) return Error(std::string(kProcessRunning));
    if (!overwrite_ && *entry.pid != pid_) return Error(std::string(kFileStale));
  }
  if (auto st = MakeDirs(std::filesystem::path(path_).parent_path()); !st) return st;
  if (entry.present) {
    // Only the entry that was read goes: never a file another process has just made.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == entry.dev && st.st_ino == entry.ino &&
        ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return SystemError("remove", path_, errno);
    }
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Error(std::string(kProcessRunning));  // another process was faster
    return SystemError("open", path_, errno);
  }
  const std::string text = std::to_string(pid_) + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  if (::close(fd) != 0 || n != static_cast<ssize_t>(text.size())) {
    return SystemError("write", path_, n < 0 ? err : EIO);
  }
  return {};
}

Status PIDFile::Remove() const {
  if (::unlink(path_.c_str()) != 0) return SystemError("remove", path_, errno);
  return {};
}

}  // namespace tarvik::pidfile
