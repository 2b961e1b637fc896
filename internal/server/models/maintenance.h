#pragma once
// The body of the administrators' maintenance switch: the message of the period, its start and
// forced end, and whether a later start is announced beforehand.

#include <string>
#include <string_view>

#include "pkg/global/error.h"
#include "pkg/global/rfc3339.h"

namespace tarvik::models {

struct SetMaintenanceModePayload {
  std::string Message;            // "msg"
  global::ZonedTime StartTime;    // "start"; zero: now
  global::ZonedTime FinishTime;   // "finish"; zero: none
  bool NotifyUsers = false;       // "must_notify"
  std::string NotifyMessage;      // "notify_msg"
};

// Every member optional (absent or null: zero); a member of another kind, or a start or finish
// that is no RFC 3339 date-time (an empty text included), fails.
global::Expected<SetMaintenanceModePayload> DecodeSetMaintenanceModePayload(std::string_view body);

}  // namespace tarvik::models
