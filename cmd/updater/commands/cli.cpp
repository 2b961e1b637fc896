/*
 * Builds the updater's parser and leaves its two subcommand handles in the caller's CommandLine.
 */
#include "cmd/updater/commands/commands.h"

namespace tarvik::commands {

std::unique_ptr<CLI::App> MakeParser(CommandLine& line, const std::string& programName, const std::string& versionText) {
  auto app = std::make_unique<CLI::App>("Tarvik ERP Updater", programName);
  cmdline::AddCommonFlags(*app, line.flags, versionText);
  // Exactly one subcommand must be given, so UpdaterMain can treat "not run" as selfupdate.
  app->require_subcommand(1);
  line.selfupdate = app->add_subcommand("selfupdate", "Updates the executable file.");
  line.run = app->add_subcommand("run", "Downloads the update and install it.");
  return app;
}

}  // namespace tarvik::commands
