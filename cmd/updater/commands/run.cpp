/*
 * Gates the update process behind a privilege check; a failed check and a negative answer are
 * separate errors, and both stop before Process.
 */
#include "cmd/updater/commands/commands.h"
#include "internal/updater/utils/utils.h"

namespace tarvik::commands {

global::Status RunCmd::Run(updater::Program& program) const {
  auto privileged = utils::IsPrivileged();
  if (!privileged) return privileged.error();
  if (!*privileged) return global::Error("у пользователя нет прав root или sudo");
  return program.Process();
}

}  // namespace tarvik::commands
