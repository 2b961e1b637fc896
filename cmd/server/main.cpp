// tarvik-server: sets up the main logger, reads the command line and the configuration,
// attaches the main log file and runs exactly one command. Any failure ends with status 1.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include <spdlog/spdlog.h>

#include "build_info.h"
#include "cmd/server/commands/cli.h"
#include "cmd/server/wiring.h"
#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/dbpg/exec_once.h"
#include "pkg/filelogger/filelogger.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/spdlog_bridge.h"
#include "pkg/settings/config.h"

namespace {

using namespace tarvik;

std::string ProgramName(const std::string& exe) {
  std::string base = std::filesystem::path(exe).filename().string();
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// A level from the environment or the configuration; a bad name ends the program.
void ApplyLevel(logging::Logger& logger, const std::string& name) {
  auto level = logging::ParseLevel(name);
  if (!level) logger.Fatal(level.error().Message());
  logger.SetLevel(*level);
}

}  // namespace

int main(int argc, char** argv) {
  logging::Logger logger;

  const char* envLevel = std::getenv("TARVIK_LOG_LEVEL");
  const bool levelFromEnv = envLevel && *envLevel;
  if (levelFromEnv) ApplyLevel(logger, envLevel);

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) logger.Fatal("Возникла ошибка при получении пути к исполняемому файлу: " + ec.message());
  const std::string programName = ProgramName(exe.string());
  auto cwd = std::filesystem::current_path(ec);
  if (ec) logger.Fatal("Возникла ошибка при получении пути к рабочей директории: " + ec.message());

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args.push_back("--help");
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first

  commands::CommandLine line;
  const std::string version = std::string(TARVIK_BUILD_VERSION) + " (commit " + TARVIK_BUILD_COMMIT + ")";
  auto app = commands::MakeParser(line, programName, version);
  try {
    app->parse(args);
    // The parser checks only values given; the default data directory must exist as well.
    std::error_code dirErr;
    if (app->get_option("--data-dir")->count() == 0 && !std::filesystem::is_directory(line.FlgDataDir, dirErr))
      throw CLI::ValidationError("--data-dir", "Directory does not exist: " + line.FlgDataDir);
  } catch (const CLI::Success& e) {
    return app->exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    std::cout << app->help("", CLI::AppFormatMode::All);
    std::cerr << programName << ": error: " << e.what() << std::endl;
    return 1;
  }

  auto config = std::make_shared<settings::Config>(programName, cwd.string(), line.FlgDataDir, line.FlgConfig);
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
  if (!program) logger.Fatal(program.error().Message());

  commands::Env env{*config, logger};
  env.services.exec = dbpg::ExecOnce;
  env.services.run = [&]() -> global::Status {
    int rc = server::RunCommand(**program, {config->WorkingDir(), config->DataDir(), config->ConfigPath()});
    if (rc != 0) return global::Error("the server stopped with an error");
    return {};
  };
  if (auto st = commands::RunChosen(line, env); !st) {
    std::cerr << programName << ": error: " << st.error().Message() << std::endl;
    return 1;
  }
  return 0;
}
