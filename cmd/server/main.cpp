// tarvik-server: sets up the main logger, reads the command line and the configuration,
// attaches the main log file and runs exactly one command. Any failure ends with status 1.

#include <unistd.h>

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "build_info.h"
#include "cmd/server/commands/cli.h"
#include "cmd/server/wiring.h"
#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/dbpg/exec_once.h"
#include "internal/server/jobs/refdata.h"
#include "pkg/cmdline/cmdline.h"
#include "pkg/filelogger/filelogger.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/spdlog_bridge.h"
#include "pkg/settings/config.h"

namespace {

using namespace tarvik;
using cmdline::ApplyLevel;

}  // namespace

int main(int argc, char** argv) {
  logging::Logger logger;

  const char* envLevel = std::getenv("TARVIK_LOG_LEVEL");
  const bool levelFromEnv = envLevel && *envLevel;
  if (levelFromEnv) ApplyLevel(logger, envLevel);

  const auto [programName, workingDir] = cmdline::FindStartPaths(logger);

  commands::CommandLine line;
  const std::string version = std::string(TARVIK_BUILD_VERSION) + " (commit " + TARVIK_BUILD_COMMIT + ")";
  auto app = commands::MakeParser(line, programName, version);
  if (auto status = cmdline::Parse(*app, line.flags, {argv + 1, argv + argc}, programName)) return *status;

  auto config = std::make_shared<settings::Config>(programName, workingDir, line.flags.dataDir, line.flags.config);
  if (auto st = config->Load(true); !st)
    logger.Fatal("Возникла ошибка при чтении конфигурационного файла: " + st.error().Message());
  settings::SetProcessConfig(config);

  const auto& opts = config->Opts();
  if (!levelFromEnv) ApplyLevel(logger, opts.Log.Level);
  logger.AddHook(std::make_shared<rotatehook::RotateHook>(filelogger::HookConfig(opts.Log, logger.GetLevel())));

  // The database layer, the engine and the program log through spdlog: into the main logger.
  auto spd = logging::BridgeToSpdlog(logger);
  spdlog::set_default_logger(spd);
  miniostorage::RegisterStorage();

  server::RouterParts parts;
  parts.accessLog = std::make_shared<filelogger::Writer>(opts.HTTP.AccessLog);
  parts.errorLog = filelogger::NewErrorLogger(opts, logger);
  const char* noSwagger = std::getenv("DISABLE_SWAGGER");
  parts.swaggerDisabled = noSwagger && *noSwagger;
  auto program = server::NewServerProgram(config, spd, logger, std::move(parts));
  if (!program) logger.Fatal("Возникла ошибка при запуске программы: " + program.error().Message());

  commands::Env env{*config, logger};
  env.services.exec = dbpg::ExecOnce;
  env.services.updateCurrency = [&](const std::string& payload, const std::string& id) {
    jobs::UpdateCurrency(**program, payload, id);
  };
  env.services.inMaintenance = [&](const std::string& id) -> global::Expected<bool> {
    auto state = (*program)->GetMaintState({}, id);
    if (!state) return state.error();
    return state->running;
  };
  env.services.run = [&]() -> global::Status {
    int rc = server::RunCommand(**program, {config->WorkingDir(), config->DataDir(), config->ConfigPath()});
    // A failing run has logged its error at the fatal level; it ends the program as every fatal
    // error does, with nothing added.
    if (rc != 0) std::exit(rc);
    return {};
  };
  if (auto st = commands::RunChosen(line, env); !st) {
    cmdline::PrintError(programName, st.error().Message());
    return 1;
  }
  return 0;
}
