// tarvik-updater's start-up: the logger, the pid file, the command line, the configuration (never
// created), the program and one command. Start-up failures are fatal log entries (status 1); a
// failed command is printed on standard error (status 1).

#include <cstdlib>

#include "build_info.h"
#include "cmd/updater/commands/commands.h"
#include "pkg/global/tempdir.h"
#include "pkg/logging/logging.h"
#include "pkg/pidfile/pidfile.h"
#include "pkg/settings/config.h"

namespace tarvik::commands {

using cmdline::ApplyLevel;

int UpdaterMain(int argc, char** argv, std::string_view publicKeyHex) {
  logging::Logger logger(true, false);
  const char* envLevel = std::getenv("TARVIK_LOG_LEVEL");
  // A variable that is set but empty counts as unset, which leaves the level to the configuration.
  const bool levelFromEnv = envLevel && *envLevel;
  // Applied before anything else so that the start-up steps below already log at this level.
  if (levelFromEnv) ApplyLevel(logger, envLevel);

  auto pid = pidfile::NewPIDFile(global::TempDirectory() + "/tarvik-updater.pid", {pidfile::WithOverwriteStale(true)});
  // The code below uses pid, config and program without further checks, so it relies on Fatal not
  // returning.
  if (!pid) logger.Fatal(pid.error().Message());

  const auto [programName, workingDir] = cmdline::FindStartPaths(logger);

  CommandLine line;
  const std::string version = std::string(TARVIK_BUILD_VERSION) + " (commit " + TARVIK_BUILD_COMMIT + ")";
  auto app = MakeParser(line, programName, version);
  // A status from Parse ends the program here with that exit code, before any configuration is
  // read. The arguments start at argv + 1 because the parser already has the program name.
  if (auto status = cmdline::Parse(*app, line.flags, {argv + 1, argv + argc}, programName)) return *status;

  auto config = std::make_shared<settings::Config>(programName, workingDir, line.flags.dataDir, line.flags.config);
  if (auto st = config->Load(false); !st) {
    logger.Fatal("Возникла ошибка при чтении конфигурационного файла: " + st.error().Message());
  }
  settings::SetProcessConfig(config);
  // The environment wins: the configured level is applied only when the variable gave none.
  if (!levelFromEnv) ApplyLevel(logger, config->Opts().Updater.Log.Level);

  // With no built-in key this stays empty and the program is created without one; a key that does
  // not parse stops the start-up instead.
  std::optional<global::Ed25519PublicKey> key;
  if (!publicKeyHex.empty()) {
    auto parsed = global::ParseEd25519PublicKey(publicKeyHex);
    if (!parsed) logger.Fatal("Возникла ошибка при запуске программы: " + parsed.error().Message());
    key = *parsed;
  }
  // Unlike the parser, the program receives the whole argument list, argv[0] included.
  auto program = updater::NewProgram({{argv, argv + argc}}, config, logger, key);
  if (!program) logger.Fatal("Возникла ошибка при запуске программы: " + program.error().Message());

  // The parser accepts exactly one subcommand, so if run was not parsed, selfupdate was.
  const global::Status st = line.run->parsed() ? line.Run.Run(**program) : line.Selfupdate.Run(**program);
  if (!st) {
    cmdline::PrintError(programName, st.error().Message());
    return 1;
  }
  (void)pid->Remove();
  return 0;
}

}  // namespace tarvik::commands
