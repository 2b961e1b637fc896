#pragma once
// The configuration of tarvik-server and tarvik-updater: the option record with its defaults,
// the file it is read from and written to, option access by dotted path, and the questions
// requests ask of it (which database, which directories).

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <functional>

#include "pkg/global/error.h"
#include "pkg/settings/descriptors.h"
#include "pkg/settings/model.h"

namespace tarvik::settings {

class Config {
public:
  // Defaults computed from the program name and the two directories; configPath empty: sought.
  Config(std::string programName, std::string workingDir, std::string dataDir, std::string configPath);

  Options& Opts() { return *options_; }
  const Options& Opts() const { return *options_; }

  // Finds (or, when allowed, creates with the defaults), reads and completes the file. A stored
  // password that cannot be decrypted ends the process (status 1, the error on standard error).
  global::Status Load(bool allowCreate);
  // Writes the configuration to its path in its format (passwords in the stored form, mode 0600).
  global::Status Save() const;

  // Option access by dotted path, keys matched without regard to case, list entries by id.
  global::Expected<FieldRef> GetOption(std::string_view path);
  // The natural text form of a scalar option; lists and records give an empty text.
  global::Expected<std::string> GetOptionText(std::string_view path);
  // Sets a scalar option from text; a value that does not fit the option's type is refused.
  global::Status SetOption(std::string_view path, std::string_view value);
  // One line per top-level option (secrets masked, lists as [...], records as {...}).
  void Print(std::ostream& out = std::cout) const;
  static void PrintStruct(const FieldRef& record, std::ostream& out = std::cout);

  std::optional<settings::Database> SomeDatabase(const std::function<bool(const settings::Database&)>& pred) const;
  void AddSearchDir(std::string dir) { searchDirs_.push_back(std::move(dir)); }
  void AddSearchFile(std::string name) { searchFiles_.push_back(std::move(name)); }

  const std::string& ConfigPath() const { return configPath_; }
  const std::string& WorkingDir() const { return workingDir_; }
  const std::string& DataDir() const { return dataDir_; }
  const std::string& ProgramName() const { return programName_; }
  const std::string& Format() const { return format_; }
  const std::vector<std::string>& SearchDirs() const { return searchDirs_; }
  const std::vector<std::string>& SearchFiles() const { return searchFiles_; }

  // The database id a request is bound to: with multiTenants the first label of the host as the
  // client sent it (port included), lower-cased; otherwise the setting "database". An empty first
  // label (host "" or ".example") gives the setting "database" as well, never the empty id.
  std::string GetDatabaseId(std::optional<std::string_view> host = std::nullopt) const;

  // The database's own directory, else the global one; created when missing (failures ignored).
  std::string EnsureUploadsDir(std::string_view databaseId) const;
  std::string EnsureTempDir(std::string_view databaseId) const;

private:
  global::Status ReadFile();
  std::shared_ptr<Options> options_;
  std::string programName_;
  std::string workingDir_;
  std::string dataDir_;
  std::string configPath_;
  std::vector<std::string> searchDirs_;
  std::vector<std::string> searchFiles_;
  std::string format_;
};

// A new entry of "databases" as config set --add makes it: id and base the id, the other
// connection settings their defaults.
Database NewDatabase(std::string id);
// Fills the empty or zero connection settings of an entry read from the file.
void CompleteDatabase(Database& db);

// The process-wide configuration: set once by the entry point before any other task runs, then
// only read (the database pools and GetDatabaseId read it here).
void SetProcessConfig(std::shared_ptr<Config> config);
const std::shared_ptr<Config>& ProcessConfig();
std::string GetDatabaseId(std::optional<std::string_view> host = std::nullopt);

}  // namespace tarvik::settings
