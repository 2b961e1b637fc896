/*
 * Turns log calls into timestamped lines and offers them to hooks. An EntryBuilder collects fields
 * and ends in Logger::Log, which filters by level, fires the matching hooks and then writes the
 * line. The numeric order of Level carries the filter, LevelsFrom and the table in LevelName, so
 * these change together. The level is atomic and the hook list has its own lock, which lets
 * threads log while either is changed.
 */
#include "pkg/logging/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

namespace tarvik::logging {
namespace {

std::string_view Label(Level level) {
  switch (level) {
    case Level::Panic: return "PANIC";
    case Level::Fatal: return "FATAL";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

std::string_view Color(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[36m";
    default: return "\x1b[37m";
  }
}

}  // namespace

global::Expected<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  // Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const std::pair<std::string_view, Level> kNames[] = {
      {"panic", Level::Panic}, {"fatal", Level::Fatal}, {"error", Level::Error}, {"warn", Level::Warn},
      {"warning", Level::Warn}, {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [n, l] : kNames) {
    if (lower == n) return l;
  }
  return global::Error("not a valid log level: \"" + std::string(name) + "\"");
}

std::string_view LevelName(Level level) {
  static constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  // Indexed by the enum's value, so the table must keep the order of Level: Warn is 3 and gives
  // "warning".
  return kNames[static_cast<int>(level)];
}

std::vector<Level> LevelsFrom(Level least) {
  std::vector<Level> out;
  // Counts up from Panic at 0: for Error, which is 2, the result is Panic, Fatal, Error.
  for (int l = 0; l <= static_cast<int>(least); ++l) out.push_back(static_cast<Level>(l));
  return out;
}

std::string Formatter::Format(const Entry& entry) const {
  std::time_t t = std::chrono::system_clock::to_time_t(entry.time);
  // A local buffer for localtime_r; localtime would share a static one between threads that log at
  // once.
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = stamp;
  out += " ";
  if (colors_) out += Color(entry.level);
  out += "[";
  out += Label(entry.level);
  out += "]";
  if (colors_) out += "\x1b[0m";
  for (const auto& f : entry.fields) {
    out += " [";
    out += f.value;
    out += "]";
  }
  out += " ";
  out += entry.message;
  out += "\n";
  return out;
}

// Works on a copy of the fields, so one base builder can branch into several. The result refers to
// the same logger, which must outlive it.
EntryBuilder EntryBuilder::With(std::string key, std::string value) const {
  auto fields = fields_;
  fields.push_back({std::move(key), std::move(value)});
  return EntryBuilder(logger_, std::move(fields));
}

void EntryBuilder::Log(Level level, std::string message) const { logger_.Log(level, std::move(message), fields_); }

Logger::Logger(bool toStdout, bool colors) : formatter_(colors && ::isatty(STDOUT_FILENO)) {
  if (toStdout) {
    // spdlog serialises the writes; the line is already formatted by our formatter.
    out_ = std::make_shared<spdlog::logger>("tarvik", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // The end-of-line string is empty because Format already adds "\n"; spdlog's default would
    // leave a blank line after each entry.
    out_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    // Log has already filtered by level_ and sends each line as info, so nothing is held back
    // here, and each line is flushed at once.
    out_->set_level(spdlog::level::trace);
    out_->flush_on(spdlog::level::trace);
  }
}

Logger::~Logger() = default;

void Logger::AddHook(std::shared_ptr<Hook> hook) {
  std::unique_lock lock(hooksMutex_);
  hooks_.push_back(std::move(hook));
}

void Logger::Log(Level level, std::string message, std::vector<Field> fields) const {
  // A higher number is less severe: with the level at Info (4), Debug (5) stops here and Error (2)
  // goes on.
  if (static_cast<int>(level) > static_cast<int>(level_.load())) return;
  Entry entry{level, std::chrono::system_clock::now(), std::move(message), std::move(fields)};
  // The list is copied under the lock and fired without it, so a slow hook does not block AddHook,
  // and a hook may call AddHook without deadlock. The shared pointers keep the hooks alive
  // meanwhile.
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::shared_lock lock(hooksMutex_);
    hooks = hooks_;
  }
  for (const auto& hook : hooks) {
    auto levels = hook->Levels();
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) continue;
    // Reported on standard error, since logging it here would fire the same hook again. The
    // remaining hooks and the output line still follow.
    if (auto st = hook->Fire(entry); !st) std::cerr << "Failed to fire hook: " << st.error().Message() << std::endl;
  }
  if (out_) out_->info(formatter_.Format(entry));
}

// Exits even when the level filter drops the entry, as it does with the level at Panic. std::exit
// does not unwind the stack, so destructors of the callers' locals do not run.
void Logger::Fatal(std::string message) const {
  Log(Level::Fatal, std::move(message));
  std::exit(1);
}

}  // namespace tarvik::logging
