#pragma once
// The command line of tarvik-updater: the three common flags and one of two commands, run
// (download and install the update) and selfupdate (replace the executable).

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "internal/updater/program.h"
#include "pkg/cmdline/cmdline.h"
#include "pkg/global/error.h"

namespace tarvik::commands {

struct RunCmd {
  // Root or a member of "sudo" or "wheel" only; then the update process.
  global::Status Run(updater::Program& program) const;
};

struct SelfupdateCmd {
  global::Status Run(updater::Program& program) const;
};

struct CommandLine {
  cmdline::CommonFlags flags;
  RunCmd Run;
  SelfupdateCmd Selfupdate;
  CLI::App* run = nullptr;
  CLI::App* selfupdate = nullptr;
};

std::unique_ptr<CLI::App> MakeParser(CommandLine& line, const std::string& programName, const std::string& versionText);

// The whole program: start-up, the pid file, the command line, the configuration and the
// command. publicKeyHex is the built-in key of the updater's own builds (empty: none).
int UpdaterMain(int argc, char** argv, std::string_view publicKeyHex);

}  // namespace tarvik::commands
