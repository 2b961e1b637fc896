#pragma once
// The maintenance state of one database, as public.maintenance_state() returns it.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::common {

struct MaintState {
  std::string msg;
  bool running = false;
  std::string should_start;  // RFC 3339 time a planned maintenance starts; empty: none
};

// Reads the text public.maintenance_state() returns. Strict: the text must be a JSON object (or
// null, which is no maintenance), and each of its keys that is present and not null must have
// its type: "msg" a text, "running" a boolean, "should_start" an RFC 3339 time (kept with its
// zone, fractions without trailing zeros, a zero offset as "Z"). Other keys are ignored. An
// empty text (the function returned NULL) is an error like any text that is no JSON.
global::Expected<MaintState> DecodeMaintState(std::string_view text);

// {"msg", "running", "should_start"}; no planned start is written as the zero time, as the
// clients have always received it.
inline boost::json::object ToJson(const MaintState& s) {
  return boost::json::object{{"msg", s.msg},
                             {"running", s.running},
                             {"should_start", s.should_start.empty() ? "0001-01-01T00:00:00Z" : s.should_start}};
}

}  // namespace tarvik::common
