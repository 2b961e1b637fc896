#include "pkg/settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/global/cipher.h"
#include "pkg/settings/formats.h"
#include "pkg/settings/text.h"
#include "pkg/settings/tree.h"

namespace tarvik::settings {
namespace {

std::shared_ptr<Config>& ProcessConfigSlot() {
  static std::shared_ptr<Config> config;
  return config;
}

std::string Join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

std::string EnsureDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // failure ignored: the path is returned all the same
  return dir;
}

constexpr std::string_view kStoredPrefix = "encrypted:";

using global::Error;
using global::Expected;
using global::Status;

// Writes the whole text beside the file and renames it over, so a failed write never leaves a
// half-written configuration; an existing file keeps its permission bits, a new one gets 0600.
Status WriteWhole(const std::string& path, const std::string& text) {
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
// matches without regard to case.
const FieldDesc* FindField(const RecordDesc& rec, std::string_view component) {
  for (const auto& f : rec.fields) {
    if (f.name == component) return &f;
  }
  for (const auto& f : rec.fields) {
    if (EqualFold(f.name, component) || EqualFold(f.key, component)) return &f;
  }
  return nullptr;
}

// The entry of a record list whose "id" field equals the component without regard to case.
std::optional<FieldRef> FindEntry(const FieldRef& list, std::string_view component) {
  const FieldDesc* id = nullptr;
  for (const auto& f : list.record->fields) {
    if (EqualFold(f.name, "id")) id = &f;
  }
  if (!id) return std::nullopt;
  for (size_t i = 0, n = list.desc->list.size(list.value); i < n; ++i) {
    void* entry = list.desc->list.at(list.value, i);
    if (EqualFold(*static_cast<std::string*>(id->member(entry)), component))
      return FieldRef{Kind::Record, {}, list.record, nullptr, entry};
  }
  return std::nullopt;
}

bool IsSecretName(std::string_view lowered) {
  return lowered == "password" || lowered == "secret" || lowered == "token";
}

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
        std::string candidate = Join(dir, name);
        if (std::filesystem::exists(candidate, ec) && !std::filesystem::is_directory(candidate, ec)) {
          configPath_ = candidate;
          break;
        }
      }
      if (!configPath_.empty()) break;
    }
    if (configPath_.empty()) {
      if (!allowCreate || searchDirs_.empty() || searchFiles_.empty()) return Error("не найден файл конфигурации");
      configPath_ = Join(searchDirs_.front(), searchFiles_.front());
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
  if (!in || in.bad()) return Error("не удалось открыть файл конфигурации " + Quote(configPath_));
  auto tree = ParseTree(format_, text.str());
  if (!tree) return Error("не удалось открыть файл конфигурации " + Quote(configPath_) + ": " + tree.error().Message());
  // Read into a fresh copy of the defaults so a file that fails half-way changes nothing.
  Options loaded = *options_;
  // An empty YAML document is no options at all, not a value of the wrong kind.
  if (tree->is_null()) *tree = boost::json::object();
  if (!ReadRecord(OptionsDesc(), &loaded, *tree))
    return Error("не удалось считать данныe из файла конфигурации " + Quote(configPath_));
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

Expected<FieldRef> Config::GetOption(std::string_view path) {
  FieldRef cur{Kind::Record, {}, &OptionsDesc(), nullptr, options_.get()};
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view component = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (cur.kind == Kind::Record) {
      const FieldDesc* f = component.empty() ? nullptr : FindField(*cur.record, component);
      if (!f) return Error("path " + Quote(component) + " not found");
      cur = FieldRef::Of(*f, cur.value);
    } else if (cur.kind == Kind::RecordList) {
      auto entry = component.empty() ? std::nullopt : FindEntry(cur, component);
      if (!entry) return Error("path " + Quote(component) + " not found");
      cur = *entry;
    } else {
      return Error("path " + Quote(component) + " not found");
    }
    if (dot == std::string_view::npos) return cur;
    start = dot + 1;
  }
}

Expected<std::string> Config::GetOptionText(std::string_view path) {
  auto ref = GetOption(path);
  if (!ref) return ref.error();
  return ScalarText(*ref);
}

Status Config::SetOption(std::string_view path, std::string_view value) {
  auto ref = GetOption(path);
  if (!ref) return ref.error();
  switch (ref->kind) {
    case Kind::TextList:
    case Kind::RecordList: return Error("option " + Quote(path) + " does not support setting value in this way");
    case Kind::Record: return {};
    default: break;
  }
  std::string error;
  if (!ParseInto(*ref, value, error)) return Error("option " + Quote(path) + ": " + error);
  return {};
}

void Config::Print(std::ostream& out) const {
  PrintStruct(FieldRef{Kind::Record, {}, &OptionsDesc(), nullptr, options_.get()}, out);
}

void Config::PrintStruct(const FieldRef& record, std::ostream& out) {
  for (const auto& f : record.record->fields) {
    const std::string name = Lower(f.name);
    FieldRef ref = FieldRef::Of(f, record.value);
    if (IsSecretName(name)) out << name << "=******\n";
    else if (f.kind == Kind::TextList || f.kind == Kind::RecordList) out << name << " [...]\n";
    else if (f.kind == Kind::Record) out << name << " {...}\n";
    else out << name << "=" << ScalarText(ref) << "\n";
  }
}

Config::Config(std::string programName, std::string workingDir, std::string dataDir, std::string configPath)
    : options_(std::make_shared<Options>()),
      programName_(std::move(programName)),
      workingDir_(std::move(workingDir)),
      dataDir_(std::move(dataDir)),
      configPath_(std::move(configPath)) {
  Options& o = *options_;
  const std::string logDir = "/var/log/tarvik";
  o.HTTP.AccessLog.Path = Join(logDir, programName_ + "-access.log");
  o.HTTP.ErrorLog.Path = Join(logDir, programName_ + "-error.log");
  o.Log.Path = Join(logDir, programName_ + ".log");
  o.JWT.PrivateKey = Join(dataDir_, "jwt-priv.pem");
  o.JWT.PublicKey = Join(dataDir_, "jwt-pub.pem");
  o.Paths.GeoDB = Join(dataDir_, "GeoDB.sqlite");
  o.Paths.Report = Join(Join(dataDir_, "report"), "Report");
  o.Paths.TempDir = Join(dataDir_, "temp");
  o.Paths.UploadsDir = Join(dataDir_, "uploads");
  o.Paths.OverridesDir = Join(workingDir_, "overrides");
  searchDirs_ = {Join(workingDir_, "configs"), "/etc/tarvik/erp"};
  searchFiles_ = {programName_ + ".yaml", programName_ + ".json", programName_ + ".toml",
                  "server.yaml", "server.json", "server.toml"};
}

std::optional<settings::Database> Config::SomeDatabase(const std::function<bool(const settings::Database&)>& pred) const {
  for (const auto& db : options_->Databases) {
    if (pred(db)) return db;
  }
  return std::nullopt;
}

std::string Config::GetDatabaseId(std::optional<std::string_view> host) const {
  if (host && options_->MultiTenants) {
    auto dot = host->find('.');
    return Lower(host->substr(0, dot));
  }
  return options_->Database;
}

std::string Config::EnsureUploadsDir(std::string_view databaseId) const {
  for (const auto& db : options_->Databases) {
    if (db.Id == databaseId && !db.Paths.UploadsDir.empty()) return EnsureDir(db.Paths.UploadsDir);
  }
  return EnsureDir(options_->Paths.UploadsDir);
}

std::string Config::EnsureTempDir(std::string_view databaseId) const {
  for (const auto& db : options_->Databases) {
    if (db.Id == databaseId && !db.Paths.TempDir.empty()) return EnsureDir(db.Paths.TempDir);
  }
  return EnsureDir(options_->Paths.TempDir);
}

void SetProcessConfig(std::shared_ptr<Config> config) { ProcessConfigSlot() = std::move(config); }
const std::shared_ptr<Config>& ProcessConfig() { return ProcessConfigSlot(); }

std::string GetDatabaseId(std::optional<std::string_view> host) {
  const auto& c = ProcessConfig();
  return c ? c->GetDatabaseId(host) : std::string();
}

}  // namespace tarvik::settings
