#pragma once
// The log hook that writes formatted entries into a rotating file (the main log and the HTTP
// error log); it can be switched off and then writes nothing.

#include <memory>
#include <shared_mutex>

#include "gopkg/rotatehook/rotating_writer.h"
#include "pkg/logging/logging.h"

namespace tarvik::rotatehook {

struct Config {
  std::string Filename;
  int64_t MaxSize = 0;
  int64_t MaxAge = 0;
  int64_t MaxBackups = 0;
  bool LocalTime = false;
  bool Compress = false;
  mode_t FileMode = 0644;
  logging::Formatter Formatter;
  logging::Level Level = logging::Level::Info;
  bool Enabled = false;
};

class RotateHook : public logging::Hook {
public:
  explicit RotateHook(Config config);

  std::vector<logging::Level> Levels() const override;
  // Formats the entry; writes it when enabled (a write error is dropped).
  global::Status Fire(const logging::Entry& entry) override;
  bool Enabled() const;
  void SetEnabled(bool enabled);

  RotatingWriter& Writer() { return writer_; }

private:
  mutable std::shared_mutex mutex_;
  Config config_;
  RotatingWriter writer_;
};

}  // namespace tarvik::rotatehook
