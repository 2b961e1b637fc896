#pragma once
// What the command lines of tarvik-server and tarvik-updater share: the program name, the three
// common flags (--config, --data-dir, --version) and the parse with its help and error ends.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "pkg/logging/logging.h"

namespace tarvik::cmdline {

inline constexpr const char* kDefaultDataDir = "/var/lib/tarvik/erp/data";

// The executable's base name without its extension ("tarvik-server" of "/opt/tarvik-server.bin").
std::string ProgramName(const std::string& exe);
// A path made absolute against the working directory; a leading "~/" is the home directory.
std::string AbsolutePath(const std::string& path);

struct CommonFlags {
  std::string config;                    // --config, -c: an existing file
  std::string dataDir = kDefaultDataDir;  // --data-dir, -D: an existing directory
};

// Adds the three flags; versionText is what --version prints.
void AddCommonFlags(CLI::App& app, CommonFlags& flags, const std::string& versionText);

// Parses args (without the program path). nullopt: go on. Otherwise the process ends with the
// status given: 0 after help or the version, 1 after a parse error (the full help on standard
// output, then "name: error: text" on standard error). The default data directory must exist
// as a given one must.
std::optional<int> Parse(CLI::App& app, const CommonFlags& flags, std::vector<std::string> args,
                         const std::string& programName);

// "name: error: text" on standard error.
void PrintError(const std::string& programName, const std::string& message);

// The program name (of the executable's path) and the working directory; a failure to find
// either is a fatal entry.
struct StartPaths {
  std::string programName;
  std::string workingDir;
};
StartPaths FindStartPaths(const logging::Logger& logger);

// Sets the level the name gives; a name that is no level is a fatal entry.
void ApplyLevel(logging::Logger& logger, const std::string& name);

}  // namespace tarvik::cmdline
