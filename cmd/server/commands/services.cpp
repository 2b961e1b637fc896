#include "cmd/server/commands/commands.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/settings/text.h"

// reset, run and update-currency work through the program's services; until those are wired
// in, the commands fail plainly.
namespace tarvik::commands {
namespace {

global::Status Unavailable(const char* command) {
  return global::Error(std::string("command \"") + command + "\" is not available in this build");
}

}  // namespace

global::Status ResetCmd::Run(Env& env) const {
  if (!env.services.exec) return Unavailable("reset");
  if (auto st = env.services.exec(Database, "delete from code_access_token"); !st) return st;
  env.logger.Info("OK");
  return {};
}

// The run itself logs the paths and the level before it opens the GeoIP database.
global::Status RunCmd::Run(Env& env) const {
  if (!env.services.run) return Unavailable("run");
  return env.services.run();
}

global::Status UpdateCurrencyCmd::Run(Env& env) const {
  if (!env.services.updateCurrency || !env.services.inMaintenance) return Unavailable("update-currency");
  const auto name = gofmt::Quote(Database);
  auto db = env.config.SomeDatabase([&](const settings::Database& d) { return d.Id == Database; });
  if (!db) return global::Error("database " + name + " not found");
  if (db->Disabled) return global::Error("database " + name + " is disabled");
  auto maintenance = env.services.inMaintenance(Database);
  if (!maintenance)
    return global::Error("the maintenance state of database " + name + " cannot be read: " + maintenance.error().Message());
  if (*maintenance) return global::Error("database " + name + " is in maintenance");
  for (const auto& date : UpdateCurrencyDates(std::chrono::system_clock::now()))
    env.services.updateCurrency("{\"onDate\":\"" + date + "\"}", Database);
  return {};
}

}  // namespace tarvik::commands
