/*
 * Computes the default paths of a configuration, picks the database for a request's host, and
 * creates upload and temporary directories on demand. The constructor also fills the search lists
 * that Load walks when no path was given. The process-wide pointer starts out null, and until
 * SetProcessConfig has run the free GetDatabaseId returns an empty text.
 */
#include "pkg/settings/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "pkg/settings/text.h"

namespace tarvik::settings {
namespace {

// A function-local static is built on first use, so callers don't depend on the initialisation
// order of other source files.
std::shared_ptr<Config>& ProcessConfigSlot() {
  static std::shared_ptr<Config> config;
  return config;
}

// The uploads and temporary directories hold every user's files: what is made here (missing
// parents too) gets 0750 before the process's file-mode mask, not 0777. A failure is ignored: the
// path is returned all the same.
std::string EnsureDir(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return dir;
  std::filesystem::path made;
  // For "/data/a/temp" this tries "/", "/data", "/data/a" and the full path in turn. EEXIST lets
  // parents that are already there pass; another error ends the walk, as nothing deeper could be
  // made.
  for (const auto& part : std::filesystem::path(dir).lexically_normal()) {
    made /= part;
    if (::mkdir(made.c_str(), 0750) != 0 && errno != EEXIST) break;
  }
  return dir;
}

}  // namespace

Config::Config(std::string programName, std::string workingDir, std::string dataDir, std::string configPath)
    : options_(std::make_shared<Options>()),
      programName_(std::move(programName)),
      workingDir_(std::move(workingDir)),
      dataDir_(std::move(dataDir)),
      configPath_(std::move(configPath)) {
  // The parameters were moved from in the initialiser list, so the paths below are built from the
  // members.
  Options& o = *options_;
  const std::string logDir = "/var/log/tarvik";
  o.HTTP.AccessLog.Path = JoinPath(logDir, programName_ + "-access.log");
  o.HTTP.ErrorLog.Path = JoinPath(logDir, programName_ + "-error.log");
  o.Log.Path = JoinPath(logDir, programName_ + ".log");
  o.JWT.PrivateKey = JoinPath(dataDir_, "jwt-priv.pem");
  o.JWT.PublicKey = JoinPath(dataDir_, "jwt-pub.pem");
  o.Paths.GeoDB = JoinPath(dataDir_, "GeoDB.sqlite");
  o.Paths.Report = JoinPath(JoinPath(dataDir_, "report"), "Report");
  o.Paths.TempDir = JoinPath(dataDir_, "temp");
  o.Paths.UploadsDir = JoinPath(dataDir_, "uploads");
  o.Paths.OverridesDir = JoinPath(workingDir_, "overrides");
  // Order matters: directories are tried in turn, with the names in turn inside each. The first of
  // both is also where Load creates a missing file, hence YAML by default.
  searchDirs_ = {JoinPath(workingDir_, "configs"), "/etc/tarvik/erp"};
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
    // "Acme.example.com" gives "acme". Without a dot, find returns npos and substr takes the whole
    // host, so "localhost:8080" stays as it is.
    auto dot = host->find('.');
    if (dot != 0 && !host->empty()) return Lower(host->substr(0, dot));
  }
  return options_->Database;
}

std::string Config::EnsureUploadsDir(std::string_view databaseId) const {
  for (const auto& db : options_->Databases) {
    // An unknown id, or an entry whose own directory is empty, ends at the global directory.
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
