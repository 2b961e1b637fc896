/*
 * Turns the JSON batch posted by an access-control system into events, and each event into the
 * texts of a database row. DecodeAcsEventData runs first, on the whole body; CardText then decides
 * whether an event has a usable card, and its result goes on to AcsDataJson as the key. The
 * functions share no state and leave storing to the caller.
 */
#include "internal/server/api/v2/ext/acs_events.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <date/date.h>

#include <chrono>
#include <cstdio>

#include "internal/server/models/json_decode.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::api::ext {
namespace {

namespace json = boost::json;

// A hexadecimal number, 0 when the text is none.
unsigned HexPart(std::string_view s) {
  unsigned n = 0;
  for (char ch : s) {
    const int d = global::HexDigitValue(ch);
    // One bad character voids the digits already read: "1G" gives 0, not 1. CardText passes at
    // most four digits, so n cannot overflow.
    if (d < 0) return 0;
    n = n * 16 + unsigned(d);
  }
  return n;
}

}  // namespace

global::Expected<AcsEventData> DecodeAcsEventData(std::string_view text) {
  auto o = models::ParseObject(text, "AcsEventData");
  if (!o) return o.error();
  AcsEventData data;
  const json::value* logs = o->if_contains("logs");
  if (!logs) return data;
  auto read = [](const json::object& item, AcsEvent& e) -> global::Status {
    for (auto [key, field] : {std::pair<std::string_view, uint64_t*>{"logId", &e.LogId}, {"internalEmpId", &e.InternalEmpId},
                              {"accessPoint", &e.AccessPoint}, {"direction", &e.Direction}}) {
      if (auto st = models::ReadUint64(item, "AcsEvent", key, *field); !st) return st;
    }
    if (auto st = models::ReadInt64(item, "AcsEvent", "time", e.Time); !st) return st;
    return models::ReadTexts(item, "AcsEvent", {{"empId", &e.EmpId}, {"keyHex", &e.KeyHex}});
  };
  auto list = models::DecodeList<AcsEvent>(*logs, "AcsEvent", read);
  if (!list) return list.error();
  // A null list leaves Logs empty, the same result as a missing "logs".
  if (*list) data.Logs = std::move(**list);
  return data;
}

// "0A1234" gives facility 10 and number 4660, so "010,04660"; characters after the sixth are
// ignored.
std::optional<std::string> CardText(std::string_view keyHex) {
  if (keyHex.size() < 6) return std::nullopt;
  const unsigned facility = HexPart(keyHex.substr(0, 2));
  const unsigned number = HexPart(keyHex.substr(2, 4));
  if (facility == 0 || number == 0) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03u,%05u", facility, number);
  return std::string(buf);
}

std::string AcsDataJson(const AcsEvent& e, const std::string& card) {
  json::object o;
  o["apid"] = std::to_string(e.AccessPoint);
  o["direction"] = e.Direction == 1 ? "выход" : "вход";
  o["key"] = card;
  o["log_id"] = std::to_string(e.LogId);
  o["obj_id"] = std::to_string(e.InternalEmpId);
  auto text = global::ToJson(o);
  return text ? *text : std::string();
}

std::string EventTime(int64_t unixSeconds) {
  // The whole-second type keeps %S free of a fraction: 0 gives "1970-01-01 00:00:00".
  const date::sys_seconds t{std::chrono::seconds(unixSeconds)};
  return date::format("%Y-%m-%d %H:%M:%S", t);
}

}  // namespace tarvik::api::ext
