#include "pkg/cron/schedule.h"

#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::cron {
namespace {

using namespace std::chrono;

// "YYYY-MM-DD HH:MM" in UTC. Read field by field: date::parse inlined into an optimised build
// draws a false -Wmaybe-uninitialized from date.h.
Instant Utc(const std::string& text) {
  std::istringstream in(text);
  std::tm tm{};
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M");
  EXPECT_FALSE(in.fail()) << text;
  return sys_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday} + hours{tm.tm_hour} +
         minutes{tm.tm_min};
}

std::string Text(Instant t) { return date::format("%Y-%m-%d %H:%M", floor<seconds>(t)); }

std::vector<std::string> Firings(const std::string& expr, const std::string& zone, const std::string& from, int n) {
  auto z = FindZone(zone);
  EXPECT_TRUE(z) << zone;
  auto s = Parse(expr, *z);
  EXPECT_TRUE(s) << expr << ": " << (s ? "" : s.error().Message());
  std::vector<std::string> out;
  if (!s) return out;
  Instant at = Utc(from);
  for (int i = 0; i < n; ++i) {
    auto next = s->Next(at);
    if (!next) break;
    out.push_back(Text(*next));
    at = *next;
  }
  return out;
}

TEST(Schedule, FiresInItsZoneAcrossClockChanges) {
  struct Case {
    const char* expr;
    const char* from;  // UTC
    int n;
    std::vector<std::string> utc;
  } cases[] = {
      // A fixed time in a skipped hour fires once at the gap's end.
      {"30 2 * * *", "2024-03-30 00:00", 3, {"2024-03-30 01:30", "2024-03-31 01:00", "2024-04-01 00:30"}},
      // An hour field "*" follows real time: the skipped 02:30 does not fire.
      {"30 * * * *", "2024-03-31 00:00", 2, {"2024-03-31 00:30", "2024-03-31 01:30"}},
      // A repeated wall time: fixed only at its first pass, "*" at both.
      {"30 2 * * *", "2024-10-27 00:00", 2, {"2024-10-27 00:30", "2024-10-28 01:30"}},
      {"30 * * * *", "2024-10-27 00:00", 3, {"2024-10-27 00:30", "2024-10-27 01:30", "2024-10-27 02:30"}},
      // Two matches inside one gap fire once.
      {"0,30 2 * * *", "2024-03-31 00:00", 2, {"2024-03-31 01:00", "2024-04-01 00:00"}},
      // Both day fields restricted: either matches (Fridays and the 13th).
      {"0 0 13 * FRI", "2024-10-01 00:00", 5,
       {"2024-10-03 22:00", "2024-10-10 22:00", "2024-10-12 22:00", "2024-10-17 22:00", "2024-10-24 22:00"}},
      // One of them "*" or "*/1": only the other counts.
      {"0 0 * * fri", "2024-10-01 00:00", 2, {"2024-10-03 22:00", "2024-10-10 22:00"}},
      {"0 0 */1 * 1", "2024-10-01 00:00", 2, {"2024-10-06 22:00", "2024-10-13 22:00"}},
      {"0 0 ? * 1", "2024-10-01 00:00", 1, {"2024-10-06 22:00"}},
      {"TZ=Asia/Tokyo 0 9 * * *", "2024-06-01 12:00", 2, {"2024-06-02 00:00", "2024-06-03 00:00"}},
      {"CRON_TZ=UTC 15 10 * * *", "2024-06-01 12:00", 1, {"2024-06-02 10:15"}},
      // Names in any case, lists, ranges, steps, "n/step" to the end of the field.
      {"0 12 20/5 Jan *", "2024-06-01 00:00", 3, {"2025-01-20 11:00", "2025-01-25 11:00", "2025-01-30 11:00"}},
      {"10-20/5 8 1 * *", "2024-06-01 00:00", 3, {"2024-06-01 06:10", "2024-06-01 06:15", "2024-06-01 06:20"}},
      {"0 0 29 2 *", "2024-03-01 00:00", 1, {"2028-02-28 23:00"}},
      {"0 0 30 2 *", "2024-03-01 00:00", 1, {}},
      {"@yearly", "2024-06-01 00:00", 1, {"2024-12-31 23:00"}},
      {"@monthly", "2024-06-01 00:00", 1, {"2024-06-30 22:00"}},
      {"@weekly", "2024-06-01 00:00", 1, {"2024-06-01 22:00"}},
      {"@daily", "2024-06-01 00:00", 1, {"2024-06-01 22:00"}},
      // 01:00 CET to 03:00 CEST is one real hour.
      {"@hourly", "2024-03-31 00:00", 2, {"2024-03-31 01:00", "2024-03-31 02:00"}},
      {"@every 90m", "2024-06-01 00:00", 2, {"2024-06-01 01:30", "2024-06-01 03:00"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Firings(c.expr, "Europe/Berlin", c.from, c.n), c.utc) << c.expr << " from " << c.from;
}

TEST(Schedule, StrictlyAfterTheInstant) {
  // @hourly from exactly 00:00 is the next hour.
  EXPECT_EQ(Firings("@hourly", "UTC", "2024-06-01 00:00", 1), std::vector<std::string>{"2024-06-01 01:00"});
  auto s = Parse("@every 200ms", *FindZone("UTC"));
  ASSERT_TRUE(s);
  Instant at = Utc("2024-06-01 00:00") + 400ms;
  EXPECT_EQ(*s->Next(at), Utc("2024-06-01 00:00") + 1s);  // below a second counts as one
}

TEST(Schedule, RefusalsNameTheFault) {
  struct Case {
    const char* expr;
    const char* fault;
  } cases[] = {
      {"", "empty"},
      {"0 0 * * * *", "expected exactly 5 fields, found 6"},
      {"0 0 * *", "found 4"},
      {"61 * * * *", "(61)"},
      {"* 24 * * *", "(24)"},
      {"0 0 0 * *", "(0) below minimum (1)"},
      {"0 0 * 13 *", "(13)"},
      {"0 0 * * 7", "(7) above maximum (6)"},
      {"5-3 * * * *", "(5) beyond end of range (3)"},
      {"*/0 * * * *", "step of range should be a positive number"},
      {"1/x * * * *", "\"x\""},
      {"1-2-3 * * * *", "too many hyphens"},
      {"*/2/3 * * * *", "too many slashes"},
      {"? * * * *", "only in the day fields"},
      {"1,,2 * * * *", "empty list element"},
      {"0 0 * FOO *", "\"FOO\""},
      {"-1 * * * *", "\"\""},
      {"@reboot", "unrecognized descriptor: \"@reboot\""},
      {"@every 0s", "positive"},
      {"@every -2s", "positive"},
      {"@every soon", "failed to parse duration"},
      {"TZ=Nowhere/City 0 0 * * *", "Nowhere/City"},
  };
  auto* zone = *FindZone("Europe/Berlin");
  for (const auto& c : cases) {
    auto s = Parse(c.expr, zone);
    ASSERT_FALSE(s) << c.expr;
    EXPECT_THAT(s.error().Message(), ::testing::HasSubstr(c.fault)) << c.expr;
  }
}

TEST(Schedule, LocalZoneIsAZone) { EXPECT_NE(LocalZone(), nullptr); }

}  // namespace
}  // namespace tarvik::cron
