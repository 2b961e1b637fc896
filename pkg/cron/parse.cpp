/*
 * Turns a cron expression into a Schedule. Parse takes off an optional zone prefix, then either
 * stores the constant delay of "@every" or reads five fields, after swapping any other descriptor
 * for the fields it stands for. ParseField cuts a field at its commas, and AddRange sets bit v of
 * the field's mask for each value v an element covers. The first error ends the parse and is
 * returned to the caller; FindZone likewise turns the date library's exceptions into errors.
 */
#include <date/tz.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/cron/schedule.h"
#include "pkg/global/duration.h"

namespace tarvik::cron {
namespace {

struct FieldBounds {
  const char* what;
  int min;
  int max;
  const std::array<std::string_view, 12>* names;  // names[i] stands for min + i
  bool question;                                   // "?" allowed (the day fields)
};

constexpr std::array<std::string_view, 12> kMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Seven names in twelve slots: the other five are empty views, which NumberOrName has to skip.
constexpr std::array<std::string_view, 12> kWeekdays{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

constexpr FieldBounds kMinute{"minute", 0, 59, nullptr, false};
constexpr FieldBounds kHour{"hour", 0, 23, nullptr, false};
constexpr FieldBounds kDom{"day of month", 1, 31, nullptr, true};
constexpr FieldBounds kMonth{"month", 1, 12, &kMonths, false};
constexpr FieldBounds kDow{"day of week", 0, 6, &kWeekdays, true};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps empty pieces, so "1,,2" gives three and "" gives one. The result therefore has at least
// one element, which AddRange relies on when it reads index 0.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Runs of white space count as one separator. The words are views, so the text must outlive them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::toupper is undefined for negative values other than EOF, and a
    // plain char may be negative.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

global::Expected<int> Number(std::string_view text) {
  // Nine digits reach at most 999999999, which fits an int, so the loop below cannot overflow.
  if (text.empty() || text.size() > 9) return global::Error("failed to parse number from " + Quoted(text));
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return global::Error("failed to parse number from " + Quoted(text));
    n = n * 10 + (c - '0');
  }
  return n;
}

global::Expected<int> NumberOrName(std::string_view text, const FieldBounds& b) {
  if (b.names) {
    for (size_t i = 0; i < b.names->size(); ++i) {
      // The position gives the value: "MAR" is at index 2 and months start at 1, so it yields 3.
      // Without the test for empty names, the missing start of "-3" would match an unused weekday
      // slot.
      if (!(*b.names)[i].empty() && EqualFold(text, (*b.names)[i])) return b.min + static_cast<int>(i);
    }
  }
  return Number(text);
}

struct Field {
  uint64_t bits = 0;
  bool any = false;  // "*" or "?", possibly with step 1
};

// One element of a list: "*", "?", "a", "a-b", each optionally followed by "/step".
global::Status AddRange(std::string_view part, const FieldBounds& b, Field& f) {
  // For example, "10-40/15" splits into "10-40" and "15", then into 10 and 40, and sets bits 10,
  // 25 and 40.
  auto stepParts = Split(part, '/');
  if (stepParts.size() > 2) return global::Error("too many slashes in " + Quoted(part));
  auto bounds = Split(stepParts[0], '-');
  if (bounds.size() > 2) return global::Error("too many hyphens in " + Quoted(part));
  int start = 0;
  int end = 0;
  bool star = false;
  if (bounds[0] == "*" || bounds[0] == "?") {
    if (bounds[0] == "?" && !b.question)
      return global::Error(std::string("\"?\" is allowed only in the day fields, not in the ") + b.what + " field");
    if (bounds.size() > 1) return global::Error("a range cannot start with " + Quoted(bounds[0]) + ": " + Quoted(part));
    start = b.min;
    end = b.max;
    star = true;
  } else {
    auto s = NumberOrName(bounds[0], b);
    if (!s) return s.error();
    start = end = *s;
    if (bounds.size() == 2) {
      auto e = NumberOrName(bounds[1], b);
      if (!e) return e.error();
      end = *e;
    }
  }
  int step = 1;
  if (stepParts.size() == 2) {
    auto st = Number(stepParts[1]);
    if (!st) return st.error();
    if (*st < 1) return global::Error("step of range should be a positive number: " + Quoted(part));
    step = *st;
    if (!star && bounds.size() == 1) end = b.max;  // "n/step" runs to the end of the field
    if (step > 1) star = false;
  }
  if (start < b.min)
    return global::Error("beginning of range (" + std::to_string(start) + ") below minimum (" + std::to_string(b.min) +
                         ") of the " + b.what + " field: " + Quoted(part));
  if (end > b.max)
    return global::Error("end of range (" + std::to_string(end) + ") above maximum (" + std::to_string(b.max) +
                         ") of the " + b.what + " field: " + Quoted(part));
  // Ranges do not wrap around: "FRI-SUN" is 5 to 0 and is refused.
  if (start > end)
    return global::Error("beginning of range (" + std::to_string(start) + ") beyond end of range (" +
                         std::to_string(end) + "): " + Quoted(part));
  // The checks above keep v between 0 and 59, so the shift stays inside 64 bits. In the minute
  // field "5/20" sets 5, 25 and 45.
  for (int v = start; v <= end; v += step) f.bits |= uint64_t{1} << v;
  // One unrestricted element is enough: "*,5" counts as "*".
  f.any = f.any || star;
  return {};
}

global::Expected<Field> ParseField(std::string_view text, const FieldBounds& b) {
  Field f;
  for (auto part : Split(text, ',')) {
    if (part.empty()) return global::Error(std::string("empty list element in the ") + b.what + " field: " + Quoted(text));
    if (auto st = AddRange(part, b, f); !st) return st.error();
  }
  return f;
}

// An empty result means the descriptor is unknown; the match is case-sensitive.
std::string_view DescriptorFields(std::string_view d) {
  if (d == "@yearly" || d == "@annually") return "0 0 1 1 *";
  if (d == "@monthly") return "0 0 1 * *";
  if (d == "@weekly") return "0 0 * * 0";
  if (d == "@daily" || d == "@midnight") return "0 0 * * *";
  if (d == "@hourly") return "0 * * * *";
  return {};
}

}  // namespace

global::Expected<const date::time_zone*> FindZone(std::string_view name) {
  if (name.empty()) return global::Error("empty time zone name");
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return global::Error("unknown time zone " + Quoted(name));
  }
}

const date::time_zone* LocalZone() {
  // Worked out on the first call and then kept, so a later change of TZ has no effect.
  static const date::time_zone* const zone = []() -> const date::time_zone* {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      std::string_view name(tz);
      if (name.front() == ':') name.remove_prefix(1);
      // The 9 is the length of "zoneinfo/": ":/usr/share/zoneinfo/Europe/Paris" first loses its
      // colon and then ends up as "Europe/Paris".
      if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) name.remove_prefix(at + 9);
      if (auto z = FindZone(name)) return *z;
    }
    try {
      return date::current_zone();
    } catch (const std::exception&) {
      return date::locate_zone("UTC");
    }
  }();
  return zone;
}

global::Expected<Schedule> Parse(std::string_view expr, const date::time_zone* localZone) {
  std::string_view spec = Trim(expr);
  if (spec.empty()) return global::Error("empty cron expression");
  Schedule s;
  s.zone_ = localZone;
  if (spec.starts_with("TZ=") || spec.starts_with("CRON_TZ=")) {
    size_t eq = spec.find('=');
    // In "CRON_TZ=UTC 0 5 * * *" eq is 7 and end stops at 11, so the name is the three characters
    // from 8, and "0 5 * * *" remains.
    size_t end = eq;
    while (end < spec.size() && !IsSpace(spec[end])) ++end;
    auto zone = FindZone(spec.substr(eq + 1, end - eq - 1));
    if (!zone) return global::Error("provided bad location in " + Quoted(spec) + ": " + zone.error().Message());
    s.zone_ = *zone;
    spec = Trim(spec.substr(end));
  }
  // A null localZone is accepted only when the prefix has supplied a zone.
  if (!s.zone_) return global::Error("no time zone for " + Quoted(spec));

  std::string_view fields = spec;
  if (spec.starts_with('@')) {
    if (spec.starts_with("@every ")) {
      auto d = global::ParseDuration(Trim(spec.substr(7)));
      if (!d) return global::Error("failed to parse duration " + Quoted(spec) + ": " + d.error().Message());
      if (d->count() <= 0) return global::Error("@every needs a positive duration: " + Quoted(spec));
      auto whole = std::chrono::duration_cast<std::chrono::seconds>(*d);
      // The delay must not be cut down to zero, because Next takes a zero every_ to mean an
      // expression with fields.
      s.every_ = whole < std::chrono::seconds(1) ? std::chrono::seconds(1) : whole;
      s.realTime_ = true;
      return s;
    }
    fields = DescriptorFields(spec);
    if (fields.empty()) return global::Error("unrecognized descriptor: " + Quoted(spec));
  }

  // A zone prefix with nothing after it ends here, reported as 0 fields found.
  auto words = Words(fields);
  if (words.size() != 5)
    return global::Error("expected exactly 5 fields, found " + std::to_string(words.size()) + ": " + Quoted(spec));
  // This order fixes which index of parsed belongs to which mask below.
  const FieldBounds* bounds[5] = {&kMinute, &kHour, &kDom, &kMonth, &kDow};
  Field parsed[5];
  for (int i = 0; i < 5; ++i) {
    auto f = ParseField(words[i], *bounds[i]);
    if (!f) return f.error();
    parsed[i] = *f;
  }
  s.minute_ = parsed[0].bits;
  s.hour_ = parsed[1].bits;
  s.dom_ = parsed[2].bits;
  s.month_ = parsed[3].bits;
  s.dow_ = parsed[4].bits;
  s.domAny_ = parsed[2].any;
  s.dowAny_ = parsed[4].any;
  s.realTime_ = words[0].starts_with('*') || words[1].starts_with('*');
  return s;
}

}  // namespace tarvik::cron
