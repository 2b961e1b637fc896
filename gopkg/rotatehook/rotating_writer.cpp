/*
 * Appends bytes to a log file, moves the file aside under a time-stamped name when a write would
 * exceed the size limit, then tidies the old copies. Write opens the file on demand through
 * OpenExistingOrNew; OpenNew does the renaming, and Mill prunes and compresses. Write, Rotate and
 * Close hold mutex_ while they and their helpers use the descriptor and the running size.
 */
#include "gopkg/rotatehook/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace tarvik::rotatehook {
namespace {

namespace fs = std::filesystem;
using global::Error;
using global::Status;

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr int64_t kMaxMegabytes = int64_t(1) << 20;  // a terabyte: larger settings are taken as this
// Keeps the cutoff computed in Mill within a 64-bit nanosecond clock, which spans about 292 years
// either side of its epoch.
constexpr int64_t kMaxDays = 365 * 100;

uint64_t MaxBytes(int64_t megabytes) {
  // Zero or a negative setting means 100 megabytes. The cap below bounds the product at 2^40, so
  // it can't overflow.
  if (megabytes <= 0) megabytes = 100;
  return uint64_t(std::min(megabytes, kMaxMegabytes)) * kMegabyte;
}
// Shared by BackupName and StampOf. If the two disagreed, Mill would no longer recognize the
// backups and would leave them in place.
constexpr const char* kStampLayout = "%Y-%m-%dT%H-%M-%S";

struct Parts {
  std::string dir, prefix, ext;  // prefix ends with "-"
};

// For "/var/log/app.log" this gives dir "/var/log", prefix "app-" and ext ".log".
Parts Split(const std::string& filename) {
  fs::path p(filename);
  std::string base = p.filename().string();
  std::string ext = p.extension().string();
  return {p.parent_path().string(), base.substr(0, base.size() - ext.size()) + "-", ext};
}

Status ErrnoError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// Reads the moment back out of a backup's name; false when the name is no backup of ours.
bool StampOf(const std::string& name, const Parts& parts, bool local, std::chrono::system_clock::time_point& out) {
  std::string rest = name;
  // The suffix comes off first, so plain and gzipped backups are parsed alike.
  if (rest.ends_with(".gz")) rest.resize(rest.size() - 3);
  if (!rest.starts_with(parts.prefix) || !rest.ends_with(parts.ext)) return false;
  std::string stamp = rest.substr(parts.prefix.size(), rest.size() - parts.prefix.size() - parts.ext.size());
  std::tm tm{};
  // Parsing must stop at the dot before the milliseconds. A stamp ending in "05.678" leaves end at
  // ".678", and millis becomes 678.
  const char* end = ::strptime(stamp.c_str(), kStampLayout, &tm);
  if (!end || *end != '.') return false;
  int millis = std::atoi(end + 1);
  // Has to follow the same local or UTC choice as BackupName. With tm_isdst at -1, mktime works
  // out daylight saving time itself.
  std::time_t t = local ? (tm.tm_isdst = -1, std::mktime(&tm)) : ::timegm(&tm);
  out = std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(millis);
  return true;
}

// True means the whole input was copied and the output closed without error; Mill deletes the
// source on the strength of that.
bool Gzip(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  ::fchmod(out, mode);
  // On success gz owns the descriptor and gzclose closes it; only when this fails does out need
  // closing by hand.
  gzFile gz = ::gzdopen(out, "wb");
  bool ok = gz != nullptr;
  std::vector<char> buf(64 * 1024);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::gzwrite(gz, buf.data(), unsigned(n)) == int(n);
  }
  // gzclose writes out the remaining compressed data, so its result counts too. It stands before
  // "&& ok" so that it runs even after an earlier error.
  if (gz) ok = ::gzclose(gz) == Z_OK && ok;
  else ::close(out);
  ::close(in);
  // A half-written file left here would make Mill's check for an existing ".gz" skip this backup
  // from then on.
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

RotatingWriter::RotatingWriter(WriterOptions options) : options_(std::move(options)) {}

RotatingWriter::~RotatingWriter() { Close(); }

std::chrono::system_clock::time_point RotatingWriter::Now() const {
  return options_.Now ? options_.Now() : std::chrono::system_clock::now();
}

std::string RotatingWriter::BackupName(std::chrono::system_clock::time_point t) const {
  Parts parts = Split(options_.Filename);
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  if (options_.LocalTime) ::localtime_r(&secs, &tm);
  else ::gmtime_r(&secs, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, kStampLayout, &tm);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", int(millis));
  return (fs::path(parts.dir) / (parts.prefix + stamp + ms + parts.ext)).string();
}

Status RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const uint64_t max = MaxBytes(options_.MaxSize);
  // Refused outright, because even an empty file couldn't hold it.
  if (bytes.size() > max) {
    return Error("write length " + std::to_string(bytes.size()) + " exceeds maximum file size " + std::to_string(max));
  }
  // True on the first write, after Close and after a failed OpenNew, so a later write tries to
  // open the file again.
  if (fd_ < 0) {
    if (auto st = OpenExistingOrNew(bytes.size()); !st) return st;
  }
  // Filling the file exactly to the limit is allowed. With a limit of 1048576 and a size of
  // 1048500, 76 more bytes fit and 77 cause a rotation.
  if (size_ + bytes.size() > max) {
    if (auto st = OpenNew(); !st) return st;
    Mill();
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", options_.Filename);
    }
    done += size_t(n);
  }
  size_ += bytes.size();
  return {};
}

Status RotatingWriter::Rotate() {
  std::lock_guard lock(mutex_);
  if (auto st = OpenNew(); !st) return st;
  Mill();
  return {};
}

void RotatingWriter::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, or the destructor after it, do nothing; a later Write reopens the file.
  fd_ = -1;
}

Status RotatingWriter::OpenExistingOrNew(size_t incoming) {
  const std::string& name = options_.Filename;
  struct stat st {};
  const uint64_t max = MaxBytes(options_.MaxSize);
  if (::stat(name.c_str(), &st) != 0 || uint64_t(st.st_size) + incoming > max) {
    if (auto s = OpenNew(); !s) return s;
    Mill();
    return {};
  }
  fd_ = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) {
    // The file exists but can't be opened for appending, so it is moved aside and a new one
    // started.
    auto s = OpenNew();
    if (s) Mill();
    return s;
  }
  // Counting goes on from the bytes already there, so the limit also holds across restarts.
  size_ = uint64_t(st.st_size);
  return {};
}

// Moves the current file aside under its time-stamped name and starts an empty one.
Status RotatingWriter::OpenNew() {
  const std::string& name = options_.Filename;
  std::error_code ec;
  // The error is not examined here; if the directory is still missing, the open below fails and
  // reports it.
  fs::create_directories(fs::path(name).parent_path(), ec);
  if (fd_ >= 0) ::close(fd_);
  // Reset before the steps that can fail, so an early return never leaves a closed descriptor in
  // fd_.
  fd_ = -1;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (::rename(name.c_str(), BackupName(Now()).c_str()) != 0) return ErrnoError("can't rename log file", name);
  }
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, options_.FileMode);
  if (fd_ < 0) return ErrnoError("can't open new logfile", name);
  ::fchmod(fd_, options_.FileMode);  // the mode holds whatever the process's umask
  size_ = 0;
  return {};
}

// Compresses, then prunes the old files: beyond MaxBackups (newest kept) and older than MaxAge.
void RotatingWriter::Mill() {
  // Runs inside the Write or Rotate call that triggered it, with mutex_ held, so other writers
  // wait until compression is done.
  Parts parts = Split(options_.Filename);
  struct Backup {
    std::string path;
    std::chrono::system_clock::time_point t;
    bool compressed;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parts.dir.empty() ? "." : parts.dir, ec)) {
    std::string fname = e.path().filename().string();
    std::chrono::system_clock::time_point t;
    // The live file isn't collected: "app.log" doesn't begin with the prefix "app-".
    if (e.is_regular_file(ec) && StampOf(fname, parts, options_.LocalTime, t))
      backups.push_back({e.path().string(), t, fname.ends_with(".gz")});
  }
  // Newest first, so the count below uses up its allowance on the most recent backups.
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.t > b.t; });
  std::vector<Backup> kept;
  const auto cutoff = Now() - std::chrono::hours(24) * std::min(options_.MaxAge, kMaxDays);
  std::vector<std::string> seen;  // a plain and a gzipped copy of one moment count once
  for (const auto& b : backups) {
    std::string key = b.compressed ? b.path.substr(0, b.path.size() - 3) : b.path;
    bool duplicate = std::find(seen.begin(), seen.end(), key) != seen.end();
    if (!duplicate) seen.push_back(key);
    // With MaxBackups at 2, the third distinct moment brings seen to 3 and its file is removed.
    // Zero or less means no limit on the count.
    bool beyondCount = options_.MaxBackups > 0 && seen.size() > size_t(options_.MaxBackups);
    bool tooOld = options_.MaxAge > 0 && b.t < cutoff;
    if (beyondCount || tooOld) fs::remove(b.path, ec);
    else kept.push_back(b);
  }
  if (!options_.Compress) return;
  // Done after pruning, so no time goes into compressing files that would be deleted anyway.
  for (const auto& b : kept) {
    if (b.compressed || fs::exists(b.path + ".gz", ec)) continue;
    struct stat st {};
    // The gzipped copy takes over the backup's permission bits; the configured mode serves only if
    // they can't be read.
    mode_t mode = ::stat(b.path.c_str(), &st) == 0 ? (st.st_mode & 07777) : options_.FileMode;
    // The plain file goes only after a complete compression, so a failure leaves it for the next
    // run.
    if (Gzip(b.path, b.path + ".gz", mode)) fs::remove(b.path, ec);
  }
}

}  // namespace tarvik::rotatehook
