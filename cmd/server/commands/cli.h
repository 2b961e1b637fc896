#pragma once
// The command-line record of tarvik-server and its parser (CLI11): flags first, then exactly
// one command with its own flags and arguments.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cmd/server/commands/commands.h"
#include "pkg/cmdline/cmdline.h"

namespace tarvik::commands {

struct CommandLine {
  cmdline::CommonFlags flags;
  ConfigGetCmd Get;
  ConfigSetCmd Set;
  ResetCmd Reset;
  RunCmd Run;
  UpdateCurrencyCmd UpdateCurrency;

  // The chosen command, after a successful parse.
  CLI::App* config = nullptr;
  CLI::App* get = nullptr;
  CLI::App* set = nullptr;
  CLI::App* reset = nullptr;
  CLI::App* run = nullptr;
  CLI::App* updateCurrency = nullptr;
};

// The parser filled into line; versionText is what --version prints.
std::unique_ptr<CLI::App> MakeParser(CommandLine& line, const std::string& programName, const std::string& versionText);

// Runs the command the parser chose.
global::Status RunChosen(CommandLine& line, Env& env);

}  // namespace tarvik::commands
