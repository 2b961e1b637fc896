/*
 * Stores streams under names derived from their content. Create writes to a temporary file in the
 * root while it computes the digest, then either refreshes the time of an existing file or renames
 * the temporary one into place; Adopt does the same for a file already written. The modification
 * time serves as the time of last use: Create, Adopt and Open renew it, and Clean deletes by it.
 * Lookups by name pass through GetFullPath, which rejects names the store could not have made.
 * Remove and the age-based part of Clean take a mutex per name.
 */
#include "gopkg/filestore/local_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <istream>
#include <random>
#include <vector>

#include "gopkg/filestore/errors.h"
#include "gopkg/filestore/naming.h"
#include "gopkg/filestore/sniff.h"

namespace tarvik::filestore {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kDirMode = 0700;
// Must be at least kSniffLength, because Create reads the sniffed bytes into a buffer of this
// size.
constexpr std::size_t kCopyBuffer = 4096;
constexpr std::string_view kTempName = "<temporary file>";

// Works on text alone: "a/b" gives "a", "/a" gives "/" and "a" gives ".".
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with our mode; gives 0 or the errno of the first failing level.
int MakeDirs(const std::string& path) {
  struct stat st {};
  // Something that exists but is not a directory is reported as ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const std::string parent = ParentOf(path);
  // The recursion ends at ".", "/" or a path that is its own parent.
  if (parent != path && parent != "." && parent != "/") {
    if (int err = MakeDirs(parent)) return err;
  }
  // EEXIST is accepted because another thread or process may have made the directory since the
  // stat above.
  if (::mkdir(path.c_str(), kDirMode) != 0 && errno != EEXIST) return errno;
  return 0;
}

// write may take only part of the data, so the rest is offered again. On false, errno still holds
// the reason for the caller.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to size bytes, fewer only at the end of the stream.
Expected<std::size_t> ReadFull(std::istream& in, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size && in) {
    in.read(data + got, static_cast<std::streamsize>(size - got));
    got += static_cast<std::size_t>(in.gcount());
  }
  // Reaching the end sets the fail and eof bits, which is normal here; only bad means that reading
  // broke.
  if (in.bad()) return Error("read: input stream failed");
  return got;
}

// The temporary file of one Create: closed and deleted on every way out unless handed over.
class TempFile {
public:
  static Expected<TempFile> Make(const std::string& dir) {
    // One generator per thread, so concurrent Creates need no lock for it.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      // The file lies in the root itself, normally on the same file system as its final place,
      // which the later rename needs.
      std::string path = dir + "/~tmp" + std::to_string(gen() % 10000000000ULL);
      // O_EXCL makes open fail if the name is taken, so two writers never share a file; a
      // collision just draws another number, up to 100 times.
      const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) return TempFile(fd, std::move(path));
      if (errno != EEXIST) return PathError("open", kTempName, errno);
    }
    return PathError("open", kTempName, EEXIST);
  }
  // The source's descriptor becomes -1, so only the new owner closes it.
  TempFile(TempFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    CloseFd();
    // An empty path means the file was handed over by Release and must stay.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Flushed to disk before it is closed: a stored name promises its content, and deduplication
  // trusts an existing file forever.
  Status SyncAndClose() {
    if (::fsync(fd_) != 0) return PathError("sync", kTempName, errno);
    if (CloseFd() != 0) return PathError("close", kTempName, errno);
    return {};
  }
  // To be called once the rename has succeeded; the destructor then has nothing to delete.
  void Release() { path_.clear(); }

private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int CloseFd() {
    if (fd_ < 0) return 0;
    // The member is reset before the result is known, so a failed close is not repeated by the
    // destructor on a number that may already belong to another file.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc;
  }
  int fd_;
  std::string path_;
};

// Sets access and modification time to now; gives 0 or errno.
int TouchNow(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 ? 0 : errno; }

}  // namespace

FileInfo DescribeContent(const ContentDigest& digest, std::int64_t size, std::string_view head) {
  FileInfo info;
  info.Name = digest.Name();
  info.Path = RelativePathOf(info.Name);
  info.MD5 = digest.Md5Hex();
  info.CRC32 = digest.Crc32();
  info.Size = size;
  // A longer head is clipped, so the type depends on the first kSniffLength bytes alone.
  info.Mimetype = DetectContentType(head.substr(0, std::min<std::size_t>(head.size(), kSniffLength)));
  return info;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<remote::FileInfo> LocalFile::Stat() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return PathError("stat", name_, errno);
  remote::FileInfo info;
  info.Name = name_;
  info.Size = st.st_size;
  // Keeps the permission bits only; the directory bit is reported separately through IsDir.
  info.Mode = st.st_mode & 0777;
  info.ModTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.IsDir = S_ISDIR(st.st_mode);
  return info;
}

// A result of 0 means the end of the file, and fewer bytes than asked for is normal. A read
// interrupted by a signal is repeated.
Expected<std::size_t> LocalFile::Read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return PathError("read", name_, errno);
  }
}

Expected<std::int64_t> LocalFile::Seek(std::int64_t offset, int whence) {
  const off_t pos = ::lseek(fd_, offset, whence);
  if (pos < 0) return PathError("seek", name_, errno);
  return static_cast<std::int64_t>(pos);
}

Expected<std::unique_ptr<LocalStorage>> NewLocalStorage(std::string_view rootDir) {
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(rootDir), ec);
  if (ec) return Error("failed to get absolute path for rootDir: " + ec.message(), Error(ec.message()));
  // Cleaned once here, since SafePath and RemoveEmptyParents compare other paths with the root as
  // plain text.
  std::string root = CleanPath(abs.string());
  // The message carries rootDir as the caller gave it, not the absolute form.
  if (int err = MakeDirs(root)) return PathError("mkdir", rootDir, err);
  return std::make_unique<LocalStorage>(std::move(root));
}

std::string LocalStorage::GetRelativePath(std::string_view name) const { return RelativePathOf(name); }

Expected<std::string> LocalStorage::SafePath(std::string_view relative) const {
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const std::string cleaned = CleanPath(relative);
  // These forms name no file below the root, so they count as missing.
  if (cleaned.empty() || cleaned == "." || cleaned == "..") return ErrNotExist();
  std::string full = CleanPath(rootDir_ + "/" + cleaned);
  // The prefix is compared with its slash: for root /data, the path /database/x would pass a test
  // for "/data" but fails one for "/data/".
  if (full != rootDir_ && full.rfind(rootDir_ + "/", 0) != 0) {
    return Error(ErrPermission().Message() + ": path traversal attempt", ErrPermission());
  }
  return full;
}

Expected<std::string> LocalStorage::GetFullPath(std::string_view name) const {
  const std::string relative = RelativePathOf(name);
  const Error invalid("invalid file name: " + std::string(name));
  if (relative.empty()) return invalid;
  auto full = SafePath(relative);
  if (!full) return full.error();
  // Beyond staying inside the root, only names this store can have made are served.
  std::string_view bare = name;
  if (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
  // One leading slash is tolerated; the rest must have the form of a stored name, which keeps
  // temporary files out of reach of Open and Remove.
  if (!remote::IsStoredName(bare)) return invalid;
  return full;
}

// The name is known only after the last byte, hence the temporary file first and the rename at the
// end. Any early return destroys temp, which closes and deletes it.
Expected<FileInfo> LocalStorage::Create(std::stop_token stop, std::istream* reader) {
  if (!reader) return Error("reader is nil");
  auto temp = TempFile::Make(rootDir_);
  if (!temp) return temp.error();

  std::vector<char> buffer(kCopyBuffer);
  // Only the sniffed part is read at first; the same bytes then become the first chunk of the copy
  // below.
  auto head = ReadFull(*reader, buffer.data(), kSniffLength);
  if (!head) return head.error();
  const std::string mimetype = DetectContentType(std::string_view(buffer.data(), *head));

  // The copy runs here, chunk by chunk, checking for cancellation before each chunk: once
  // Create has returned nothing touches the caller's stream or the deleted temporary file.
  ContentDigest digest;
  std::size_t chunk = *head;
  std::int64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) return remote::CancelledError();
    // The chunk can be empty only on the first pass, for an empty stream, which is stored like any
    // other content with size 0.
    if (chunk > 0) {
      digest.Update(std::string_view(buffer.data(), chunk));
      if (!WriteAll(temp->Fd(), buffer.data(), chunk)) return PathError("write", kTempName, errno);
      total += static_cast<std::int64_t>(chunk);
    }
    // A stream that hit its end during the last read is not asked again.
    if (!*reader) break;
    auto got = ReadFull(*reader, buffer.data(), buffer.size());
    if (!got) return got.error();
    chunk = *got;
    if (chunk == 0) break;
  }
  digest.Finish();
  if (stop.stop_requested()) return remote::CancelledError();
  FileInfo info = DescribeContent(digest, total, {});
  info.Mimetype = mimetype;  // of the first bytes, long since overwritten in the buffer

  auto full = GetFullPath(info.Name);
  if (!full) return full.error();
  // One call does two jobs: success marks the content as used now and proves it is stored, while
  // ENOENT means it is new.
  const int touched = TouchNow(*full);
  if (touched == 0) return info;  // already stored: the temporary copy goes unsynced
  if (touched != ENOENT) return PathError("chtimes", info.Name, touched);
  // The order matters: the data is synced before the rename, so the final name does not appear
  // ahead of its content.
  if (auto st = temp->SyncAndClose(); !st) return st.error();
  if (int err = MakeDirs(ParentOf(*full))) return PathError("mkdir", info.Name, err);
  // A rename replaces its target in one step. If another Create stored the same content meanwhile,
  // the replacement has the same name and content.
  if (::rename(temp->Path().c_str(), full->c_str()) != 0) return PathError("rename", info.Name, errno);
  temp->Release();
  return info;
}

Expected<FileInfo> LocalStorage::Adopt(std::stop_token stop, const std::string& tempPath, FileInfo info) {
  // Deletes the source file on every return unless the rename has moved it. It holds a reference
  // to tempPath, which outlives it as the caller's argument.
  struct Removed {
    const std::string& path;
    bool moved = false;
    ~Removed() {
      if (!moved) ::unlink(path.c_str());
    }
  } temp{tempPath};
  if (stop.stop_requested()) return remote::CancelledError();
  auto full = GetFullPath(info.Name);
  if (!full) return full.error();
  const int touched = TouchNow(*full);
  if (touched == 0) return info;  // already stored
  if (touched != ENOENT) return PathError("chtimes", info.Name, touched);
  // Flushed before it gets its name, as every stored content is.
  const int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", kTempName, errno);
  // errno is saved at once because the close that follows may change it.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (synced != 0) return PathError("sync", kTempName, synced);
  if (int err = MakeDirs(ParentOf(*full))) return PathError("mkdir", info.Name, err);
  if (::rename(tempPath.c_str(), full->c_str()) == 0) {
    temp.moved = true;
    return info;
  }
  // EXDEV means the two paths lie on different file systems, where rename cannot work; any other
  // failure is final.
  if (errno != EXDEV) return PathError("rename", info.Name, errno);
  // On another file system: copied as any content is.
  std::ifstream in(tempPath, std::ios::binary);
  if (!in) return PathError("open", kTempName, errno);
  // Create computes name, size and type anew from the bytes, so the info passed in is not used on
  // this path. The guard deletes the source afterwards.
  return Create(stop, &in);
}

Expected<std::unique_ptr<LocalFile>> LocalStorage::Open(std::string_view name) {
  auto full = GetFullPath(name);
  // A missing-file error is reduced to the plain marker; other errors pass through unchanged.
  if (!full) return IsNotExist(full.error()) ? ErrNotExist() : full.error();
  const int fd = ::open(full->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", name, errno);
  // The LocalFile owns the descriptor from here on, so the error returns below close it too.
  auto file = std::make_unique<LocalFile>(fd, std::string(name));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", name, errno);
  // open accepts a directory for reading, so it is turned away here, as a permission error.
  if (S_ISDIR(st.st_mode)) return PathError("open", name, EACCES);
  ::futimens(fd, nullptr);  // the time of last use; a failure only ages the file sooner
  return file;
}

// Returns a shared pointer so that a thread holding or awaiting the mutex keeps it alive after
// DropFileMutex has erased the map entry. mutex_ guards only the map and is released before the
// file's own mutex is taken.
std::shared_ptr<std::mutex> LocalStorage::FileMutex(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto& m = fileMutex_[name];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

void LocalStorage::DropFileMutex(const std::string& name) {
  std::lock_guard lock(mutex_);
  fileMutex_.erase(name);
}

void LocalStorage::RemoveEmptyParents(const std::string& fullPath) const {
  // For root/A/BC/file it tries root/A/BC, then root/A, and stops at the root, which is never
  // removed.
  for (std::string dir = ParentOf(fullPath); dir != rootDir_ && dir != "." && dir != "/"; dir = ParentOf(dir)) {
    if (dir.rfind(rootDir_ + "/", 0) != 0) break;
    // rmdir refuses a directory that still has entries, so no listing is needed first.
    if (::rmdir(dir.c_str()) != 0) break;  // not empty (or not ours to delete): the walk ends
  }
}

Status LocalStorage::Remove(std::string_view name) {
  const std::string key(name);
  auto m = FileMutex(key);
  Status result;
  {
    // The inner scope releases the file's mutex before its map entry is dropped.
    std::lock_guard lock(*m);
    auto full = GetFullPath(name);
    if (!full) {
      result = full.error();
    } else if (::unlink(full->c_str()) != 0) {
      result = PathError("remove", name, errno);
    } else {
      RemoveEmptyParents(*full);
    }
  }
  DropFileMutex(key);
  return result;
}

std::pair<bool, Status> LocalStorage::IsExists(std::string_view name) {
  auto full = GetFullPath(name);
  if (!full) return {false, full.error()};
  struct stat st {};
  // A missing file gives false together with an error, which callers can tell from other failures
  // with IsNotExist.
  if (::stat(full->c_str(), &st) != 0) return {false, PathError("stat", name, errno)};
  if (S_ISDIR(st.st_mode)) return {false, Error("The specified file is a directory")};
  return {true, {}};
}

Status LocalStorage::Clean(std::stop_token stop, std::chrono::nanoseconds maxAge) {
  std::error_code ec;
  // This branch looks at no names or times: whatever lies in the root goes, temporary files
  // included, while the root itself stays.
  if (maxAge.count() <= 0) {
    for (fs::directory_iterator it(rootDir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (stop.stop_requested()) return remote::CancelledError();
      std::error_code rmEc;
      fs::remove_all(it->path(), rmEc);
      if (rmEc) return Error("remove: " + rmEc.message());
    }
    // A root that does not exist counts as already empty.
    if (ec && ec != std::errc::no_such_file_or_directory) return Error("clean: " + ec.message());
    return {};
  }

  // With maxAge of 24 hours, a file last used 25 hours ago is before the cutoff and goes; one used
  // an hour ago stays.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(maxAge);
  // Collected first and deleted afterwards, because deleting also removes emptied directories,
  // which would disturb the walk.
  std::vector<fs::path> stale;
  for (fs::recursive_directory_iterator it(rootDir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (stop.stop_requested()) return remote::CancelledError();
    std::error_code entryEc;
    // An entry that cannot be examined, perhaps because it has just vanished, is skipped and does
    // not end the cleaning.
    if (it->is_directory(entryEc) || entryEc) continue;
    const auto mtime = it->last_write_time(entryEc);
    if (entryEc || mtime > cutoff) continue;
    stale.push_back(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return Error("clean: " + ec.message());

  for (const auto& path : stale) {
    if (stop.stop_requested()) return remote::CancelledError();
    std::string name = path.lexically_relative(rootDir_).generic_string();
    // Turns the path A/BC/D... back into the stored name ABCD..., so this takes the same mutex as
    // a Remove of that name.
    std::erase(name, '/');
    auto m = FileMutex(name);
    std::lock_guard lock(*m);
    // A failed unlink is passed over and the remaining files are still tried; parents are pruned
    // only after a successful one.
    if (::unlink(path.c_str()) == 0) RemoveEmptyParents(path.string());
  }
  return {};
}

}  // namespace tarvik::filestore
