#pragma once
// Five-field cron expressions (minute, hour, day of month, month, day of week) in a time zone,
// the @-descriptors and "@every <duration>", and the next firing after an instant.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pkg/global/error.h"

namespace date {
class time_zone;
}

namespace tarvik::cron {

using Instant = std::chrono::system_clock::time_point;

class Schedule {
public:
  // The first firing strictly after the instant; none when the expression never matches again
  // (within five years, as "0 0 30 2 *").
  std::optional<Instant> Next(Instant after) const;
  const date::time_zone* Zone() const { return zone_; }

private:
  friend global::Expected<Schedule> Parse(std::string_view expr, const date::time_zone* localZone);

  // Bit n set: value n matches.
  uint64_t minute_ = 0, hour_ = 0, dom_ = 0, month_ = 0, dow_ = 0;
  // A day field written as "*" or "?" (also with step 1): only the other day field restricts.
  bool domAny_ = false, dowAny_ = false;
  // Minute or hour field starting with "*": firings follow real time across a clock change
  // (skipped wall times do not fire, repeated ones fire twice). Otherwise the firing is fixed to
  // its wall time: in a gap it fires once at the gap's end, a repeated time only at its first pass.
  bool realTime_ = false;
  std::chrono::seconds every_{0};  // "@every": a constant delay
  const date::time_zone* zone_ = nullptr;

  std::optional<Instant> NextRealTime(Instant after) const;
  std::optional<Instant> NextFixed(Instant after) const;
  bool DayMatches(std::chrono::sys_days day) const;
  // The first wall time (a whole minute) at or after from that matches, up to limit.
  std::optional<std::chrono::local_seconds> NextWall(std::chrono::local_seconds from,
                                                     std::chrono::local_seconds limit) const;
};

// Parses "[CRON_TZ=zone |TZ=zone ]fields-or-descriptor". Fields: numbers, names JAN-DEC and
// SUN-SAT (any case), lists, ranges, steps "/n" (n at least 1; "a/n" runs to the field's end),
// "*", and "?" in the two day fields; weekdays 0-6. Descriptors: @yearly, @annually, @monthly,
// @weekly, @daily, @midnight, @hourly and "@every <duration>" (below 1 s counts as 1 s; zero or
// negative is refused). Without a zone prefix the expression is read in localZone. The refusal
// names the fault.
global::Expected<Schedule> Parse(std::string_view expr, const date::time_zone* localZone);

// The server's local zone: the zone named by TZ when it names one, else /etc/localtime, else UTC.
const date::time_zone* LocalZone();
// The zone of that name in the system's tzdata; an error when there is none.
global::Expected<const date::time_zone*> FindZone(std::string_view name);

}  // namespace tarvik::cron
