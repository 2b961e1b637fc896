/*
 * Checks and carries out a change of the configuration. Validate judges the arguments alone,
 * during parsing; Run then either adds or removes a database entry or sets a single option, asking
 * for a password on the terminal when none was given. Both ways end in SaveAndSayOk, so "OK"
 * appears only after a successful save.
 */
#include <algorithm>

#include "cmd/server/commands/commands.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/settings/text.h"

namespace tarvik::commands {
namespace {

// The dot belongs to the prefix, so the bare path "databases" does not match.
constexpr std::string_view kDatabasesPrefix = "databases.";

bool LastIsPassword(const std::string& lowered) { return lowered.substr(lowered.rfind('.') + 1) == "password"; }

global::Status SaveAndSayOk(Env& env) {
  if (auto st = env.config.Save(); !st) return st;
  env.out << "OK\n";
  return {};
}

}  // namespace

global::Status ConfigSetCmd::Validate() const {
  if (Path.empty()) return global::Error("expected \"<path>\"");
  const std::string path = settings::Lower(Path);
  if ((FlgAdd || FlgRemove) && !path.starts_with(kDatabasesPrefix))
    return global::Error("flags --add or --remove apply only with path \"databases\"");
  if (!Value.empty()) return {};
  // A missing value is accepted for a password because Run prompts for it.
  if (LastIsPassword(path)) return {};
  return global::Error("expected \"<value>\"");
}

global::Status ConfigSetCmd::Run(Env& env) const {
  const std::string path = settings::Lower(Path);
  auto& opts = env.config.Opts();
  if (path.starts_with(kDatabasesPrefix) && (FlgAdd || FlgRemove)) {
    // "databases.main" gives "main"; the id is in lower case because the path was lowered first.
    const std::string id = path.substr(path.rfind('.') + 1);
    auto it = std::find_if(opts.Databases.begin(), opts.Databases.end(), [&](const auto& db) { return db.Id == id; });
    if (FlgAdd) {
      if (it != opts.Databases.end()) return global::Error("database " + gofmt::Quote(id) + " already exists");
      opts.Databases.push_back(settings::NewDatabase(id));
      // The first database added becomes the default if none is set.
      if (opts.Database.empty()) opts.Database = id;
    } else {
      if (it == opts.Databases.end()) return global::Error("database " + gofmt::Quote(id) + " not found");
      opts.Databases.erase(it);
      opts.Database = opts.Databases.empty() ? std::string() : opts.Databases.front().Id;
    }
    return SaveAndSayOk(env);
  }

  // Looked up before the prompt, so a wrong path fails before anyone types a password.
  if (auto option = env.config.GetOption(path); !option) return option.error();
  std::string value = Value;
  if (LastIsPassword(path) && value.empty()) {
    auto first = ReadPassword(env.in, env.out, "New password: ");
    if (!first) return first.error();
    auto second = ReadPassword(env.in, env.out, "Retype new password: ");
    if (!second) return second.error();
    if (*first != *second) return global::Error("passwords do not match");
    value = *first;
  }
  // Reached with an empty value when an empty password was typed twice: nothing is changed or
  // saved, and no "OK" is printed.
  if (value.empty()) return {};
  // The default must name a configured database; the comparison is exact, as only the path is
  // lowered, not the value.
  if (path == "database" && !env.config.SomeDatabase([&](const auto& db) { return db.Id == value; }))
    return global::Error("database " + gofmt::Quote(value) + " not found");
  if (auto st = env.config.SetOption(path, value); !st) return st;
  return SaveAndSayOk(env);
}

}  // namespace tarvik::commands
