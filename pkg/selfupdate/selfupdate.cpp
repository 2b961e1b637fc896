/*
 * Replaces the running executable with a newer build from a bucket and restarts into it. CheckNow
 * compares the local file's modification time with the stored object's, fetches a detached
 * signature and the build into memory, and touches the disk only once the signature verifies. The
 * new build is written beside the old one and swapped in by two renames, the first of which is
 * undone if the second fails. The rename, restart and executable lookup are taken from the config,
 * with the system's own as defaults.
 */
#include "pkg/selfupdate/selfupdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "pkg/unicorn/unicorn.h"

extern char** environ;

namespace tarvik::selfupdate {
namespace {

using global::Error;
using global::Expected;
using global::Status;
using Clock = std::chrono::system_clock;

// A build is held in memory until its signature is checked; a reported size beyond this (or below
// zero) is the bucket's fault, never a build to download.
constexpr int64_t kMaxBuildSize = int64_t{1} << 30;

// Fixed at compile time; it becomes part of the object key that ExecutableKey builds.
constexpr const char* kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#else
    "unknown";
#endif

Error SystemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

Expected<std::string> RunningExecutable() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Error("the running executable cannot be found: " + ec.message());
  return path.string();
}

// Returns only on failure, since a successful execve replaces the process. With no arguments
// given, the path itself serves as argv[0].
Status Exec(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);
  ::execve(path.c_str(), argv.data(), environ);
  return SystemError("exec", path, errno);
}

Clock::time_point ModificationTime(const struct stat& st) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The new build beside the old one: exclusive, never through a link, 0755, on disk, and dated
// as the bucket dates it (so the restarted build finds itself recent enough even under a
// skewed clock).
Status WriteNewBuild(const std::string& path, const std::string& content, Clock::time_point modified) {
  // A leftover from an interrupted run would make the O_EXCL open below fail.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return SystemError("open", path, errno);
  auto fail = [&](const char* op) {
    // Saved first, because close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return SystemError(op, path, err);
  };
  // The mode given to open is cut by the umask: under 077 the file would be 0700.
  if (::fchmod(fd, 0755) != 0) return fail("chmod");
  // A write may take only part of the bytes, so the loop continues from where it stopped.
  for (size_t at = 0; at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    at += static_cast<size_t>(n);
  }
  // The content must reach the disk before the renames, or a crash could leave the executable's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail("sync");
  const auto since = modified.time_since_epoch();
  // Split into whole seconds and the remainder as timespec needs: 12.345 s becomes 12 and
  // 345000000 ns.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec times[2] = {{0, UTIME_NOW},
                             {static_cast<time_t>(secs.count()),
                              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())}};
  if (::futimens(fd, times) != 0) return fail("chtimes");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return SystemError("close", path, err);
  }
  return {};
}

// Makes the renames themselves durable. This is best effort: the swap has already succeeded, so
// failures are not reported.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string ExecutableKey() {
  return unicorn::String("tarvik-updater_{{.OS}}-{{.Arch}}{{.Ext}}",
                         {{"OS", std::string("linux")}, {"Arch", std::string(kArch)}, {"Ext", std::string()}});
}

std::string Rfc1123Z(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  // Converted as UTC, which is what makes the literal +0000 in the format true whatever the local
  // zone.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

Expected<Manager> Manager::New(Config config) {
  // Without a key no manager is made, so CheckNow can dereference publicKey unchecked.
  if (!config.publicKey) return Error("в сборке нет открытого ключа подписи обновлений");
  if (!config.source.client || config.source.bucket.empty() || config.source.key.empty()) {
    return Error("no update source: a client, a bucket and a key are needed");
  }
  if (!config.executable) config.executable = RunningExecutable;
  if (!config.rename) config.rename = [](const char* from, const char* to) { return ::rename(from, to); };
  if (!config.restart) config.restart = Exec;
  return Manager(std::move(config));
}

// Success covers several outcomes: nothing newer, an update or restart declined, or a restart that
// returned success. Errors before the first rename leave the installed executable as it was.
Status Manager::CheckNow() const {
  const Source& src = config_.source;
  auto exe = config_.executable();
  if (!exe) return exe.error();
  struct stat st {};
  if (::stat(exe->c_str(), &st) != 0) return SystemError("stat", *exe, errno);
  const Clock::time_point local = ModificationTime(st);

  auto head = src.client->HeadObject(src.bucket, src.key);
  if (!head) return head.error();
  // Equal times count as up to date. Since an installed build carries the bucket's date, it is not
  // fetched again until a later one is published.
  if (!(head->lastModified > local)) {
    if (config_.onDebug) {
      config_.onDebug("Local binary time (" + Rfc1123Z(local) + ") is recent enough compared to the online version (" +
                      Rfc1123Z(head->lastModified) + ").");
    }
    return {};
  }

  auto signature = src.client->GetObject(src.bucket, src.key + ".ed25519");
  if (!signature) return signature.error();
  // Checked before the download, so a malformed signature does not cost a whole build's transfer.
  if (signature->size() != 64) {
    return Error("ed25519 signature must be 64 bytes long and was " + std::to_string(signature->size()));
  }

  // The size comes from the server and decides the allocation below; a negative one would turn
  // into a huge size_t.
  if (head->size < 0 || head->size > kMaxBuildSize) {
    return Error("the build's reported size " + std::to_string(head->size) + " is out of range");
  }
  // Allocated at full size so that each piece can be placed by its offset.
  std::string content(static_cast<size_t>(head->size), '\0');
  miniostorage::TransferOptions transfer = config_.transfer;
  transfer.onProgress = [&](int64_t done, int64_t total) {
    // The test of total avoids dividing by zero for an empty build.
    if (config_.progress && total > 0) config_.progress(static_cast<double>(done) / static_cast<double>(total));
  };
  auto sink = [&content](int64_t offset, std::string_view bytes) -> Status {
    // The sign is tested before the cast, which would wrap a negative offset. For a 10-byte build,
    // 3 bytes at offset 8 end at 11 and are refused.
    if (offset < 0 || static_cast<size_t>(offset) + bytes.size() > content.size()) {
      return Error("the build is longer than its reported size");
    }
    content.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    return {};
  };
  if (auto dl = miniostorage::DownloadObject(*src.client, src.bucket, src.key, head->size, sink, transfer); !dl) {
    return dl.error();
  }
  if (config_.progress) config_.progress(1.0);

  // Covers the whole buffer, so a gap left as zeros or a build swapped between the requests fails
  // here too, before anything is written.
  if (!global::Ed25519Verify(*config_.publicKey, content, *signature)) return Error("invalid ed25519 signature");
  if (config_.upgradeConfirm && !config_.upgradeConfirm()) return {};

  const std::filesystem::path exePath(*exe);
  const std::string dir = exePath.parent_path().string();
  const std::string base = exePath.filename().string();
  // Both names stay in the executable's directory, hence on its file system, where rename is
  // atomic: /opt/app gives /opt/.app.new and /opt/.app.old.
  const std::string fresh = dir + "/." + base + ".new";
  const std::string old = dir + "/." + base + ".old";
  if (auto w = WriteNewBuild(fresh, content, head->lastModified); !w) return w;
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) {
    const Error e = SystemError("remove", old, errno);
    ::unlink(fresh.c_str());
    return e;
  }
  // Linux lets a running executable be renamed. From here until the next rename succeeds, nothing
  // stands at the executable's path.
  if (config_.rename(exe->c_str(), old.c_str()) != 0) {
    const Error e = SystemError("rename", *exe + " " + old, errno);
    ::unlink(fresh.c_str());
    return e;
  }
  if (config_.rename(fresh.c_str(), exe->c_str()) != 0) {
    const Error moveIn = SystemError("rename", fresh + " " + *exe, errno);
    // Puts the previous build back. If that fails as well, both hidden files are kept, so either
    // can still be restored by hand.
    if (config_.rename(old.c_str(), exe->c_str()) != 0) {
      const Error back = SystemError("rename", old + " " + *exe, errno);
      return Error("the new build could not be moved in (" + moveIn.Message() +
                   ") and the previous build could not be put back (" + back.Message() + ")");
    }
    ::unlink(fresh.c_str());
    return moveIn;
  }
  // The update already stands, so a leftover old file is only reported.
  if (::unlink(old.c_str()) != 0 && config_.onError) config_.onError(SystemError("remove", old, errno).Message());
  SyncDirectory(dir);

  // Declining leaves the new build installed; only the restart is skipped.
  if (config_.restartConfirm && !config_.restartConfirm()) return {};
  // execve discards unflushed stream buffers, so pending output has to go out now.
  std::cout.flush();
  std::fflush(nullptr);
  return config_.restart(*exe, config_.args);
}

}  // namespace tarvik::selfupdate
