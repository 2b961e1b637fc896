/*
 * Turns a program's arguments into checked flag values and finds its own name and working
 * directory. AddCommonFlags must run before Parse, which looks up --data-dir by name and reads the
 * CommonFlags object the options write into. CLI11 reports failures, help and version alike by
 * throwing, and Parse turns these into exit statuses.
 */
#include "pkg/cmdline/cmdline.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace tarvik::cmdline {

std::string ProgramName(const std::string& exe) {
  std::string base = std::filesystem::path(exe).filename().string();
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string AbsolutePath(const std::string& path) {
  std::string p = path;
  // Only a leading "~/" is replaced: with HOME=/home/u, "~/a" becomes "/home/u/a", while "~" alone
  // stays an ordinary name.
  if (p.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(1);
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs.lexically_normal().string();
}

void AddCommonFlags(CLI::App& app, CommonFlags& flags, const std::string& versionText) {
  // An empty result tells CLI11 the value is valid; the path is changed in place, so the existence
  // check sees the absolute one.
  auto absolute = CLI::Validator([](std::string& s) { s = AbsolutePath(s); return std::string(); }, "", "absolute");
  app.add_option("--config,-c", flags.config, "Location of config file.")->transform(absolute)->check(CLI::ExistingPath);
  app.add_option("--data-dir,-D", flags.dataDir, "Location of data directory.")
      ->transform(absolute)
      ->check(CLI::ExistingDirectory)
      ->capture_default_str();
  app.set_version_flag("--version,-v", versionText, "Print version information and quit.");
}

std::optional<int> Parse(CLI::App& app, const CommonFlags& flags, std::vector<std::string> args,
                         const std::string& programName) {
  if (args.empty()) args.push_back("--help");
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    app.parse(args);
    // The parser checks only values given; the default data directory must exist as well.
    std::error_code dirErr;
    // The error-code overload turns a filesystem error into "no directory" instead of an exception
    // that would pass both handlers below.
    if (app.get_option("--data-dir")->count() == 0 && !std::filesystem::is_directory(flags.dataDir, dirErr))
      throw CLI::ValidationError("--data-dir", "Directory does not exist: " + flags.dataDir);
  } catch (const CLI::Success& e) {
    // Success derives from ParseError, so its handler must stay first, or --help would end with
    // status 1.
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    PrintError(programName, e.what());
    return 1;
  }
  return std::nullopt;
}

void PrintError(const std::string& programName, const std::string& message) {
  std::cerr << programName << ": error: " << message << std::endl;
}

StartPaths FindStartPaths(const logging::Logger& logger) {
  std::error_code ec;
  // On Linux this link names the running executable, whatever argv[0] says.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) logger.Fatal("Возникла ошибка при получении пути к исполняемому файлу: " + ec.message());
  auto cwd = std::filesystem::current_path(ec);
  if (ec) logger.Fatal("Возникла ошибка при получении пути к рабочей директории: " + ec.message());
  return {ProgramName(exe.string()), cwd.string()};
}

void ApplyLevel(logging::Logger& logger, const std::string& name) {
  auto level = logging::ParseLevel(name);
  if (!level) logger.Fatal(level.error().Message());
  logger.SetLevel(*level);
}

}  // namespace tarvik::cmdline
