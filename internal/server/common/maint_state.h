#pragma once
// The maintenance state of one database, as public.maintenance_state() returns it.

#include <string>

namespace tarvik::common {

struct MaintState {
  std::string msg;
  bool running = false;
  std::string should_start;  // RFC 3339 time a planned maintenance starts; empty: none
};

}  // namespace tarvik::common
