#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/gofmt/gofmt.h"
#include "pkg/global/cipher.h"
#include "pkg/settings/config.h"
#include "pkg/settings/formats.h"
#include "pkg/settings/text.h"
#include "pkg/settings/tree.h"

// Finding, reading and writing the configuration file.
namespace tarvik::settings {
namespace {

constexpr std::string_view kStoredPrefix = "encrypted:";

using global::Error;
using global::Status;

// Writes the whole text beside the file and renames it over, so a failed write never leaves a
// half-written configuration; an existing file keeps its permission bits, a new one gets 0600.
Status WriteWhole(const std::string& path, const std::string& text) {
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // a leftover of an interrupted write; never written through
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error("write " + path + ": " + std::strerror(err));
    }
    done += size_t(n);
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error("write " + path + ": " + std::strerror(err));
  }
  return {};
}

// One component of a dotted path: the exact field name, else the first whose name or key

}  // namespace

Database NewDatabase(std::string id) {
  Database db;
  db.Id = id;
  db.Base = std::move(id);
  db.Host = "127.0.0.1";
  db.Port = 5432;
  db.User = "postgres";
  db.TimeZone = "Europe/Moscow";
  db.MaxConns = 100;
  return db;
}

void CompleteDatabase(Database& db) {
  if (db.Description.empty()) db.Description = db.Id;
  if (db.Base.empty()) db.Base = db.Id;
  if (db.Host.empty()) db.Host = "127.0.0.1";
  if (db.Port == 0) db.Port = 5432;
  if (db.User.empty()) db.User = "postgres";
  if (db.TimeZone.empty()) db.TimeZone = "Europe/Moscow";
  if (db.MaxConns == 0) db.MaxConns = 100;
}

Status Config::Load(bool allowCreate) {
  if (configPath_.empty()) {
    for (const auto& dir : searchDirs_) {
      for (const auto& name : searchFiles_) {
        std::error_code ec;
        std::string candidate = JoinPath(dir, name);
        if (std::filesystem::exists(candidate, ec) && !std::filesystem::is_directory(candidate, ec)) {
          configPath_ = candidate;
          break;
        }
      }
      if (!configPath_.empty()) break;
    }
    if (configPath_.empty()) {
      if (!allowCreate || searchDirs_.empty() || searchFiles_.empty()) return Error("не найден файл конфигурации");
      configPath_ = JoinPath(searchDirs_.front(), searchFiles_.front());
      format_ = FormatOf(configPath_);
      if (Status saved = Save(); !saved) return saved;
    }
  }
  return ReadFile();
}

Status Config::ReadFile() {
  format_ = FormatOf(configPath_);
  std::ifstream in(configPath_, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return Error("не удалось открыть файл конфигурации " + gofmt::Quote(configPath_));
  auto tree = ParseTree(format_, text.str());
  if (!tree) return Error("не удалось открыть файл конфигурации " + gofmt::Quote(configPath_) + ": " + tree.error().Message());
  // Read into a fresh copy of the defaults so a file that fails half-way changes nothing.
  Options loaded = *options_;
  // An empty YAML document is no options at all, not a value of the wrong kind.
  if (tree->is_null()) *tree = boost::json::object();
  if (!ReadRecord(OptionsDesc(), &loaded, *tree))
    return Error("не удалось считать данныe из файла конфигурации " + gofmt::Quote(configPath_));
  const std::string passphrase = global::ConfigPassphrase();
  for (auto& db : loaded.Databases) {
    CompleteDatabase(db);
    std::string_view stored = db.Password;
    if (stored.starts_with(kStoredPrefix)) stored.remove_prefix(kStoredPrefix.size());
    if (stored.empty()) {
      db.Password.clear();
      continue;
    }
    auto plain = global::Decrypt(stored, passphrase);
    if (!plain) {
      std::cerr << plain.error().Message() << std::endl;
      std::exit(1);
    }
    db.Password = std::move(*plain);
  }
  *options_ = std::move(loaded);
  return {};
}

Status Config::Save() const {
  if (configPath_.empty()) return Error("не задан путь до файла конфигурации");
  Options copy = *options_;
  const std::string passphrase = global::ConfigPassphrase();
  for (auto& db : copy.Databases) {
    auto sealed = global::Encrypt(db.Password, passphrase);
    if (!sealed) return sealed.error();
    db.Password = std::string(kStoredPrefix) + *sealed;
  }
  const std::string format = format_.empty() ? FormatOf(configPath_) : format_;
  auto text = EncodeTree(format, WriteRecord(OptionsDesc(), &copy));
  if (!text) return text.error();
  return WriteWhole(configPath_, *text);
}

}  // namespace tarvik::settings
