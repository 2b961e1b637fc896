#pragma once
// The maintenance state of one database, as public.maintenance_state() returns it.

#include <string>

namespace tarvik::common {

struct MaintState {
  std::string msg;
  bool running = false;
  bool should_start = false;
};

}  // namespace tarvik::common
