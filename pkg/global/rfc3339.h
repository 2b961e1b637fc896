#pragma once
// Reading RFC 3339 date-times ("2006-01-02T15:04:05Z", "2099-03-01T10:00:00.5+05:00"): the
// instant and the UTC offset it was written with, so it can be written back in its own zone.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

using Microseconds = std::chrono::sys_time<std::chrono::microseconds>;

// The zero date-time, 0001-01-01T00:00:00Z, which stands for "not given".
inline constexpr Microseconds kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

struct ZonedTime {
  Microseconds utc = kZeroTime;
  int32_t offsetSeconds = 0;  // east of UTC

  bool IsZero() const { return utc == kZeroTime; }
  // Instants are compared; the offsets do not matter.
  bool After(const ZonedTime& o) const { return utc > o.utc; }
};

// "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)", every field in its range. Fractions beyond
// microseconds are cut off.
Expected<ZonedTime> ParseRFC3339(std::string_view text);

}  // namespace tarvik::global
