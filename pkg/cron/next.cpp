#include <date/tz.h>

#include "pkg/cron/schedule.h"

namespace tarvik::cron {
namespace {

using namespace std::chrono;

// How far ahead a search looks before it answers "never".
constexpr days kHorizon{5 * 366};
// Wall times this far before the instant's own may still map after it: a clock set back. No
// zone has moved back by more than a day.
constexpr hours kSetBackMargin{26};

date::local_seconds ToDate(local_seconds t) { return date::local_seconds{t.time_since_epoch()}; }

bool Has(uint64_t bits, unsigned v) { return (bits >> v) & 1u; }

}  // namespace

bool Schedule::DayMatches(sys_days day) const {
  year_month_day ymd{day};
  bool dom = Has(dom_, unsigned(ymd.day()));
  bool dow = Has(dow_, weekday{day}.c_encoding());
  if (domAny_ || dowAny_) return dom && dow;
  return dom || dow;
}

std::optional<local_seconds> Schedule::NextWall(local_seconds from, local_seconds limit) const {
  auto t = ceil<minutes>(from);
  while (t <= limit) {
    auto day = floor<days>(t);
    year_month_day ymd{sys_days{day.time_since_epoch()}};
    if (!Has(month_, unsigned(ymd.month()))) {
      auto ym = year_month{ymd.year(), ymd.month()} + months{1};
      t = local_days{ym / 1};
      continue;
    }
    if (!DayMatches(sys_days{day.time_since_epoch()})) {
      t = day + days{1};
      continue;
    }
    auto hour = floor<hours>(t);
    if (!Has(hour_, unsigned((hour - day).count()))) {
      t = hour + hours{1};
      continue;
    }
    if (!Has(minute_, unsigned((t - hour).count()))) {
      t += minutes{1};
      continue;
    }
    return local_seconds{t};
  }
  return std::nullopt;
}

std::optional<Instant> Schedule::Next(Instant after) const {
  if (every_.count() > 0) return Instant{floor<seconds>(after) + every_};
  return realTime_ ? NextRealTime(after) : NextFixed(after);
}

// Walks real time one offset period at a time: within a period wall time and real time move
// together, so the first matching wall time of the period is the firing.
std::optional<Instant> Schedule::NextRealTime(Instant after) const {
  sys_seconds at = floor<minutes>(after) + minutes{1};
  const local_seconds limit = local_seconds{at.time_since_epoch()} + kHorizon;
  for (;;) {
    auto info = zone_->get_info(at);
    local_seconds wall{(at + info.offset).time_since_epoch()};
    auto w = NextWall(wall, limit);
    if (!w) return std::nullopt;
    sys_seconds firing{(*w - info.offset).time_since_epoch()};
    if (firing < info.end) return Instant{firing};
    at = info.end;
  }
}

// Maps each matching wall time to its instant (a gap's times to the gap's end, a repeated time
// to its first pass); the mapping keeps order, so the first instant after the given one wins.
std::optional<Instant> Schedule::NextFixed(Instant after) const {
  const sys_seconds afterSec = floor<seconds>(after);
  const auto info = zone_->get_info(afterSec);
  const local_seconds wallAfter{(afterSec + info.offset).time_since_epoch()};
  const local_seconds limit = wallAfter + kHorizon;
  auto w = NextWall(wallAfter - kSetBackMargin, limit);
  while (w) {
    auto li = zone_->get_info(ToDate(*w));
    sys_seconds firing;
    if (li.result == date::local_info::nonexistent)
      firing = li.first.end;
    else
      firing = sys_seconds{(*w - li.first.offset).time_since_epoch()};
    if (Instant{firing} > after) return Instant{firing};
    w = NextWall(*w + minutes{1}, limit);
  }
  return std::nullopt;
}

}  // namespace tarvik::cron
