#pragma once
// The commands of tarvik-server: config get, config set, reset, run and update-currency, each a
// record of its parsed arguments with a Run that returns an error or nothing.

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/logging/logging.h"
#include "pkg/settings/config.h"

namespace tarvik::commands {

// What the commands need of the program; a command whose service is not wired fails with
// "command ... is not available in this build" rather than pretend to have worked.
struct Services {
  // Runs one statement on a pooled connection of the database (reset).
  std::function<global::Status(const std::string& databaseId, const std::string& sql)> exec;
  // The job function UpdateCurrency: payload {"onDate": "YYYY-MM-DD"}, database id.
  std::function<void(const std::string& payload, const std::string& databaseId)> updateCurrency;
  // Whether maintenance runs in the database; an error when its state cannot be read.
  std::function<global::Expected<bool>(const std::string& databaseId)> inMaintenance;
  // Runs the server as a system service until it is stopped (run).
  std::function<global::Status()> run;
};

struct Env {
  settings::Config& config;
  logging::Logger& logger;
  Services services = {};
  std::istream& in = std::cin;
  std::ostream& out = std::cout;
};

struct ConfigGetCmd {
  std::string Path;
  global::Status Run(Env& env) const;
};

struct ConfigSetCmd {
  bool FlgAdd = false;
  bool FlgRemove = false;
  std::string Path;
  std::string Value;
  // Called after parsing, before any Run; its error is a command-line error.
  global::Status Validate() const;
  global::Status Run(Env& env) const;
};

struct ResetCmd {
  std::string Database;
  global::Status Run(Env& env) const;
};

struct RunCmd {
  global::Status Run(Env& env) const;
};

// The rates of every day of the past year. It refuses a database that is not configured, is
// disabled or is in maintenance (or whose state cannot be read), as the job would do nothing.
struct UpdateCurrencyCmd {
  std::string Database;
  global::Status Run(Env& env) const;
};

// The days update-currency asks rates for, as "YYYY-MM-DD" in local time: from the same moment
// one calendar year before now, one calendar day at a time, while not after now (both ends
// included; a 29 February becomes 1 March a year earlier, as the calendar normalises it).
std::vector<std::string> UpdateCurrencyDates(std::chrono::system_clock::time_point now);

// Shows the prompt and reads a line from the terminal on in without echo (echo goes off before
// the prompt shows); not a terminal is a reading error.
global::Expected<std::string> ReadPassword(std::istream& in, std::ostream& out, std::string_view prompt);

}  // namespace tarvik::commands
