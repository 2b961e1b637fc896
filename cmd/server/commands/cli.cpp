/*
 * Binds the command line to a CommandLine record and later dispatches on it. MakeParser ties
 * options to the record's fields and stores the subcommand pointers there; parsing fills the
 * fields, and RunChosen asks the pointers which command was given. The parser holds references
 * into the record and owns the subcommands, so both must stay alive, the record at the same
 * address, until RunChosen has returned.
 */
#include "cmd/server/commands/cli.h"

namespace tarvik::commands {

std::unique_ptr<CLI::App> MakeParser(CommandLine& line, const std::string& programName, const std::string& versionText) {
  auto app = std::make_unique<CLI::App>("Tarvik ERP Server", programName);
  cmdline::AddCommonFlags(*app, line.flags, versionText);
  app->require_subcommand(1);

  line.config = app->add_subcommand("config", "Get and set options.");
  line.config->require_subcommand(1);
  line.get = line.config->add_subcommand("get", "Get options.");
  line.get->add_option("path", line.Get.Path, "The path is actually the section and the key separated by a dot.");
  line.set = line.config->add_subcommand("set", "Set options.");
  auto* add = line.set->add_flag("--add,-a", line.Set.FlgAdd, "Add new value.");
  auto* remove = line.set->add_flag("--remove,-r", line.Set.FlgRemove, "Remove value.");
  // The parser rejects both flags together, so ConfigSetCmd::Run can take "not add" to mean
  // remove.
  add->excludes(remove);
  line.set->add_option("path", line.Set.Path, "The path is actually the section and the key separated by a dot.");
  line.set->add_option("value", line.Set.Value, "The value will be escaped.");
  // Runs during parsing, once the arguments of "set" are filled in; throwing CLI11's own error
  // type makes a bad combination an ordinary command-line error.
  line.set->callback([&line] {
    if (auto st = line.Set.Validate(); !st) throw CLI::ValidationError(st.error().Message());
  });

  line.reset = app->add_subcommand("reset", "Delete all users sessions.");
  line.reset->add_option("database", line.Reset.Database)->required();
  line.run = app->add_subcommand("run", "Start HTTP server, listen and serve.");
  line.updateCurrency = app->add_subcommand("update-currency", "Update exchange rate for the last year");
  line.updateCurrency->add_option("database", line.UpdateCurrency.Database)->required();
  return app;
}

global::Status RunChosen(CommandLine& line, Env& env) {
  // "config" is not tested itself, because the parser demands get or set beneath it.
  if (line.get->parsed()) return line.Get.Run(env);
  if (line.set->parsed()) return line.Set.Run(env);
  if (line.reset->parsed()) return line.Reset.Run(env);
  if (line.run->parsed()) return line.Run.Run(env);
  if (line.updateCurrency->parsed()) return line.UpdateCurrency.Run(env);
  return global::Error("no command");
}

}  // namespace tarvik::commands
