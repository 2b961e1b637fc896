/*
 * Decodes the maintenance state from JSON text and brings its planned start into one written form.
 * DecodeMaintState checks the known keys one after another and stops at the first of a wrong type,
 * so a caller gets a whole state or an error. Rfc3339 validates the time by fixed positions, using
 * Digits for the numbers, and rebuilds the text instead of converting it to a time value.
 */
#include "internal/server/common/maint_state.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "pkg/global/json.h"

namespace tarvik::common {
namespace {

namespace json = boost::json;
using global::Error;

// On failure out may hold a partial number, so it is meaningful only after true.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "2006-01-02T15:04:05.999999999Z07:00" with a real calendar day and clock time; the text in
// its written form, trailing zeros of the fraction dropped and a zero offset written "Z".
std::optional<std::string> Rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must come before the single characters are indexed; Digits checks its own
  // bounds.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
      s[16] != ':' || !Digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // ok() knows month lengths and leap years, so 30 February is refused. A leap second, written as
  // 60, is refused too.
  if (!year_month_day(year(y), month(unsigned(mo)), day(unsigned(d))).ok() || h > 23 || mi > 59 || sec > 59) {
    return std::nullopt;
  }
  std::string out(s.substr(0, 19));
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    size_t end = at + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    // Nanoseconds at most: further digits are cut off.
    std::string_view fraction = s.substr(at, std::min<size_t>(end - at, 10));
    while (fraction.back() == '0') fraction.remove_suffix(1);
    // A lone dot is left when the digits were all zeros: ".120" is written as ".12", and ".000"
    // disappears.
    if (fraction.size() > 1) out += fraction;
    at = end;
  }
  std::string_view zone = s.substr(at);
  int oh = 0, om = 0;
  if (zone == "Z") return out + "Z";
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) || zone[3] != ':' ||
      !Digits(zone, 4, 2, om) || oh > 23 || om > 59) {
    return std::nullopt;
  }
  // "+00:00" and "-00:00" both become "Z"; other offsets stay as given, without shifting the clock
  // time.
  return out + (oh == 0 && om == 0 ? std::string("Z") : std::string(zone));
}

Error WrongType(std::string_view key, const char* want) {
  return Error("maintenance state: \"" + std::string(key) + "\" is not " + want);
}

}  // namespace

global::Expected<MaintState> DecodeMaintState(std::string_view text) {
  auto parsed = global::ParseJson(text);
  if (!parsed) return Error("maintenance state: " + parsed.error().Message(), parsed.error());
  MaintState state;
  if (parsed->is_null()) return state;
  if (!parsed->is_object()) return Error("maintenance state: not a JSON object");
  const json::object& o = parsed->get_object();
  if (const auto* v = o.if_contains("msg"); v && !v->is_null()) {
    if (!v->is_string()) return WrongType("msg", "a text");
    state.msg = std::string(v->get_string());
  }
  if (const auto* v = o.if_contains("running"); v && !v->is_null()) {
    if (!v->is_bool()) return WrongType("running", "a boolean");
    state.running = v->get_bool();
  }
  if (const auto* v = o.if_contains("should_start"); v && !v->is_null()) {
    // A value that is not a text and a text that is no valid time end in the same error.
    auto at = v->is_string() ? Rfc3339(v->get_string()) : std::nullopt;
    if (!at) return WrongType("should_start", "an RFC 3339 time");
    state.should_start = std::move(*at);
  }
  return state;
}

}  // namespace tarvik::common
