#pragma once
// The card events of an access-control system and the rows they become in reg_pers_card_events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::api::ext {

struct AcsEvent {
  uint64_t LogId = 0;          // "logId"
  int64_t Time = 0;            // "time": Unix seconds
  std::string EmpId;           // "empId" (not used)
  uint64_t InternalEmpId = 0;  // "internalEmpId"
  uint64_t AccessPoint = 0;    // "accessPoint"
  uint64_t Direction = 0;      // "direction": 1 way out, anything else way in
  std::string KeyHex;          // "keyHex": facility code (2 hex digits), card number (4)
};

struct AcsEventData {
  std::vector<AcsEvent> Logs;  // "logs"
};

// Strict kinds: a number of the wrong sign or with a fraction, or a text where a number belongs,
// fails naming the member; null leaves a member empty; unknown members are dropped.
global::Expected<AcsEventData> DecodeAcsEventData(std::string_view text);

// "%03d,%05d" of the facility code and card number; none when either is 0 (a key of fewer than
// six characters, or a part that is no hexadecimal number, counts as 0).
std::optional<std::string> CardText(std::string_view keyHex);

// The row's acs_data: {"apid", "direction", "key", "log_id", "obj_id"}, all texts, keys in
// alphabetical order.
std::string AcsDataJson(const AcsEvent& e, const std::string& card);

// The event time as UTC wall-clock text "YYYY-MM-DD HH:MM:SS".
std::string EventTime(int64_t unixSeconds);

}  // namespace tarvik::api::ext
