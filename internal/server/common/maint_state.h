#pragma once
// The maintenance state of one database, as public.maintenance_state() returns it.

#include <boost/json/object.hpp>

#include <string>

namespace tarvik::common {

struct MaintState {
  std::string msg;
  bool running = false;
  std::string should_start;  // RFC 3339 time a planned maintenance starts; empty: none
};

// {"msg", "running", "should_start"}; no planned start is written as the zero time, as the
// clients have always received it.
inline boost::json::object ToJson(const MaintState& s) {
  return boost::json::object{{"msg", s.msg},
                             {"running", s.running},
                             {"should_start", s.should_start.empty() ? "0001-01-01T00:00:00Z" : s.should_start}};
}

}  // namespace tarvik::common
