#pragma once
// A user's do-not-disturb mode: until when the system notifications and the messenger's stay
// silent (texts the web client writes, empty when off; the server never reads them).

#include <boost/json/value.hpp>

#include <array>
#include <string>
#include <string_view>

#include "internal/server/models/validator.h"

namespace tarvik::models {

struct ModeDND {
  std::string System;
  std::string Messenger;

  static constexpr std::string_view kTypeName = "ModeDND";
  static const std::array<Field<ModeDND>, 2>& Fields() {
    static const std::array<Field<ModeDND>, 2> fields{{
        {"System", "system", "", "", &ModeDND::System},
        {"Messenger", "messenger", "", "", &ModeDND::Messenger},
    }};
    return fields;
  }
};

// Both keys, always.
boost::json::value ToJsonValue(const ModeDND& m);

}  // namespace tarvik::models
