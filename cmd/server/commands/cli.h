#pragma once
// The command-line record of tarvik-server and its parser (CLI11): flags first, then exactly
// one command with its own flags and arguments.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cmd/server/commands/commands.h"

namespace tarvik::commands {

inline constexpr const char* kDefaultDataDir = "/var/lib/tarvik/erp/data";

struct CommandLine {
  std::string FlgConfig;
  std::string FlgDataDir = kDefaultDataDir;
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

// A path made absolute against the working directory; a leading "~/" is the home directory.
std::string AbsolutePath(const std::string& path);

}  // namespace tarvik::commands
