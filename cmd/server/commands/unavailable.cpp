#include "cmd/server/commands/commands.h"

// These commands need the database pools, the program and the jobs, which this build does not
// have yet; they fail plainly rather than pretend to have done their work.
namespace tarvik::commands {
namespace {

global::Status Unavailable(const char* command) {
  return global::Error(std::string("command \"") + command + "\" is not available in this build");
}

}  // namespace

global::Status ResetCmd::Run(Env&) const { return Unavailable("reset"); }
global::Status RunCmd::Run(Env&) const { return Unavailable("run"); }
global::Status UpdateCurrencyCmd::Run(Env&) const { return Unavailable("update-currency"); }

}  // namespace tarvik::commands
