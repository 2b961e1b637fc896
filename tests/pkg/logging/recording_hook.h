#pragma once
// A log hook for tests: keeps every entry it is offered at or above its level.

#include <vector>

#include "pkg/logging/logging.h"

namespace tarvik::testing {

class RecordingHook : public logging::Hook {
public:
  explicit RecordingHook(logging::Level least = logging::Level::Trace) : least_(least) {}
  std::vector<logging::Level> Levels() const override { return logging::LevelsFrom(least_); }
  global::Status Fire(const logging::Entry& e) override {
    entries.push_back(e);
    return {};
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.message);
    return out;
  }
  std::vector<logging::Entry> entries;

private:
  logging::Level least_;
};

}  // namespace tarvik::testing
