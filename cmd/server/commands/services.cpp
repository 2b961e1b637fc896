#include "cmd/server/commands/commands.h"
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
  if (!env.services.updateCurrency) return Unavailable("update-currency");
  for (const auto& date : UpdateCurrencyDates(std::chrono::system_clock::now()))
    env.services.updateCurrency("{\"onDate\":\"" + date + "\"}", Database);
  return {};
}

}  // namespace tarvik::commands
