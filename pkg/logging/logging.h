#pragma once
// The structured logger of the server: leveled entries with fields (category, database, job,
// id, ...) written to standard output through spdlog and offered to attached hooks.

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace spdlog {
class logger;
}

namespace tarvik::logging {

// Most severe first; a level setting names the least severe level still taken.
enum class Level { Panic, Fatal, Error, Warn, Info, Debug, Trace };

// panic, fatal, error, warn or warning, info, debug, trace, without regard to case.
global::Expected<Level> ParseLevel(std::string_view name);
// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);
// Every level from panic down to least.
std::vector<Level> LevelsFrom(Level least);

struct Field {
  std::string key;
  std::string value;
};

struct Entry {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string message;
  std::vector<Field> fields;
};

// One line per entry: "2006-01-02 15:04:05 [INFO] [value] [value] message"; field keys are
// hidden. Colours only on request (never in files).
class Formatter {
public:
  explicit Formatter(bool colors = false) : colors_(colors) {}
  std::string Format(const Entry& entry) const;

private:
  bool colors_;
};

// Offered every accepted entry whose level is in its list.
class Hook {
public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual global::Status Fire(const Entry& entry) = 0;
};

class Logger;

// An entry under construction: logger.With("category", "scheduler").Info("Start execute").
class EntryBuilder {
public:
  EntryBuilder(const Logger& logger, std::vector<Field> fields) : logger_(logger), fields_(std::move(fields)) {}
  EntryBuilder With(std::string key, std::string value) const;
  void Log(Level level, std::string message) const;
  void Error(std::string message) const { Log(Level::Error, std::move(message)); }
  void Warn(std::string message) const { Log(Level::Warn, std::move(message)); }
  void Info(std::string message) const { Log(Level::Info, std::move(message)); }
  void Debug(std::string message) const { Log(Level::Debug, std::move(message)); }
  void Trace(std::string message) const { Log(Level::Trace, std::move(message)); }

private:
  const Logger& logger_;
  std::vector<Field> fields_;
};

class Logger {
public:
  // Writes to standard output (colours when asked and stdout is a terminal); toStdout false
  // leaves only the hooks.
  explicit Logger(bool toStdout = true, bool colors = true);
  ~Logger();

  void SetLevel(Level level) { level_.store(level); }
  Level GetLevel() const { return level_.load(); }
  void AddHook(std::shared_ptr<Hook> hook);

  void Log(Level level, std::string message, std::vector<Field> fields = {}) const;
  EntryBuilder With(std::string key, std::string value) const { return EntryBuilder(*this, {{std::move(key), std::move(value)}}); }
  void Error(std::string message) const { Log(Level::Error, std::move(message)); }
  void Warn(std::string message) const { Log(Level::Warn, std::move(message)); }
  void Info(std::string message) const { Log(Level::Info, std::move(message)); }
  void Debug(std::string message) const { Log(Level::Debug, std::move(message)); }
  // Logs, then ends the process with status 1.
  [[noreturn]] void Fatal(std::string message) const;

private:
  std::atomic<Level> level_{Level::Info};
  std::shared_ptr<spdlog::logger> out_;
  Formatter formatter_;
  mutable std::shared_mutex hooksMutex_;
  std::vector<std::shared_ptr<Hook>> hooks_;
};

}  // namespace tarvik::logging
