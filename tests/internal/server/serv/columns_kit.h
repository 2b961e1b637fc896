#pragma once
// A column description of a service table as the tests build them.

#include <cstdint>
#include <string>

#include "internal/server/common/type_asp.h"

namespace tarvik::testing {

inline common::TypeASP ServiceColumn(int64_t id, std::string name, std::string type, bool visible = true) {
  common::TypeASP c;
  c.Id = id;
  c.IdPrmt = std::to_string(id);
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.Dostup["visible"] = visible;
  return c;
}

}  // namespace tarvik::testing
