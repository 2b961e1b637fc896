/*
 * Carries spdlog records into a Logger. BridgeToSpdlog wraps a Sink in an spdlog logger; for each
 * record that passes its level, the sink maps the level back and calls Logger::Log, where
 * filtering, hooks and formatting apply.
 */
#include "pkg/logging/spdlog_bridge.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace tarvik::logging {
namespace {

Level FromSpdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err: return Level::Error;
    case spdlog::level::critical: return Level::Fatal;
    default: return Level::Info;
  }
}

// Not a full inverse of FromSpdlog: Panic and Fatal both become critical, which comes back as
// Fatal.
spdlog::level::level_enum ToSpdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    default: return spdlog::level::critical;
  }
}

class Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  explicit Sink(const Logger& target) : target_(target) {}

protected:
  // Passes the bare payload, as the target adds its own time and label. base_sink holds its mutex
  // during this call, so a hook of the target must not log through this same sink.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Logged as an entry of its own level, a critical one at the fatal level; the process is
    // never ended here (the caller decides whether it ends).
    target_.Log(FromSpdlog(msg.level), std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

private:
  const Logger& target_;
};

}  // namespace

std::shared_ptr<spdlog::logger> BridgeToSpdlog(const Logger& target, const std::string& name) {
  auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<Sink>(target));
  // Read once: a later SetLevel on the target does not move this threshold, though the target's
  // own filter still applies.
  logger->set_level(ToSpdlog(target.GetLevel()));
  return logger;
}

}  // namespace tarvik::logging
