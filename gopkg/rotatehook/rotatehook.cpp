/*
 * Passes log entries on to a rotating file: Fire formats an entry and, if the hook is on, hands
 * the line to the writer. A shared lock guards the configuration, so several threads can format at
 * once while SetEnabled waits for exclusive access.
 */
#include "gopkg/rotatehook/rotatehook.h"

#include <mutex>

namespace tarvik::rotatehook {

RotateHook::RotateHook(Config config)
    : config_(std::move(config)),
      writer_(WriterOptions{config_.Filename, config_.MaxSize, config_.MaxAge, config_.MaxBackups, config_.LocalTime,
                            config_.Compress, config_.FileMode, {}}) {}

std::vector<logging::Level> RotateHook::Levels() const {
  std::shared_lock lock(mutex_);
  return logging::LevelsFrom(config_.Level);
}

global::Status RotateHook::Fire(const logging::Entry& entry) {
  std::string line;
  bool enabled;
  {
    std::shared_lock lock(mutex_);
    line = config_.Formatter.Format(entry);
    enabled = config_.Enabled;
  }
  // Written after the hook's lock is released, so slow disk work doesn't hold up SetEnabled. An
  // entry that has passed the check may still be written just after switching off.
  if (enabled) (void)writer_.Write(line);
  return {};
}

bool RotateHook::Enabled() const {
  std::shared_lock lock(mutex_);
  return config_.Enabled;
}

void RotateHook::SetEnabled(bool enabled) {
  std::unique_lock lock(mutex_);
  config_.Enabled = enabled;
}

}  // namespace tarvik::rotatehook
