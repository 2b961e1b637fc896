/*
 * Ends one database's sessions through dbpg::ResetSessions and turns the outcome into a log line
 * and an exit status.
 */
#include "cmd/server/commands/reset.h"

#include <spdlog/spdlog.h>

#include "internal/server/dbpg/sessions.h"

namespace tarvik::commands {

int RunReset(const std::string& databaseId) {
  if (auto st = dbpg::ResetSessions(databaseId); !st) {
    spdlog::error("{}", st.error().Message());
    return 1;
  }
  spdlog::info("OK");
  return 0;
}

}  // namespace tarvik::commands
