#include "internal/server/api/v2/ext/acs_events.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <date/date.h>

#include <chrono>
#include <cstdio>

#include "pkg/global/json.h"

namespace tarvik::api::ext {
namespace {

namespace json = boost::json;

global::Error KindError(std::string_view key, std::string_view kind) {
  return global::Error("json: field \"" + std::string(key) + "\" is not " + std::string(kind));
}

global::Status ReadUnsigned(const json::object& o, std::string_view key, uint64_t& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (v->is_uint64()) out = v->get_uint64();
  else if (v->is_int64() && v->get_int64() >= 0) out = uint64_t(v->get_int64());
  else return KindError(key, "an unsigned integer");
  return {};
}

global::Status ReadSigned(const json::object& o, std::string_view key, int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (v->is_int64()) out = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= uint64_t(INT64_MAX)) out = int64_t(v->get_uint64());
  else return KindError(key, "a 64-bit integer");
  return {};
}

global::Status ReadText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return KindError(key, "a string");
  out = std::string(v->get_string());
  return {};
}

// A hexadecimal number, 0 when the text is none.
unsigned HexPart(std::string_view s) {
  unsigned n = 0;
  for (char ch : s) {
    int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
    if (d < 0) return 0;
    n = n * 16 + unsigned(d);
  }
  return n;
}

}  // namespace

global::Expected<AcsEventData> DecodeAcsEventData(std::string_view text) {
  auto v = global::ParseJson(text);
  if (!v) return v.error();
  AcsEventData data;
  if (v->is_null()) return data;
  if (!v->is_object()) return global::Error("json: cannot unmarshal " + std::string(json::to_string(v->kind())) + " into AcsEventData");
  const json::value* logs = v->get_object().if_contains("logs");
  if (!logs || logs->is_null()) return data;
  if (!logs->is_array()) return KindError("logs", "a list");
  for (const auto& item : logs->get_array()) {
    auto& e = data.Logs.emplace_back();
    if (item.is_null()) continue;
    if (!item.is_object()) return global::Error("json: an element of \"logs\" is not an object");
    const auto& o = item.get_object();
    for (auto [key, field] : {std::pair<std::string_view, uint64_t*>{"logId", &e.LogId}, {"internalEmpId", &e.InternalEmpId},
                              {"accessPoint", &e.AccessPoint}, {"direction", &e.Direction}}) {
      if (auto st = ReadUnsigned(o, key, *field); !st) return st.error();
    }
    if (auto st = ReadSigned(o, "time", e.Time); !st) return st.error();
    if (auto st = ReadText(o, "empId", e.EmpId); !st) return st.error();
    if (auto st = ReadText(o, "keyHex", e.KeyHex); !st) return st.error();
  }
  return data;
}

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
  const date::sys_seconds t{std::chrono::seconds(unixSeconds)};
  return date::format("%Y-%m-%d %H:%M:%S", t);
}

}  // namespace tarvik::api::ext
