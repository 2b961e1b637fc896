/*
 * Checks the RFC 3339 parser, which returns the instant in UTC together with the offset that was
 * written.
 */
#include "pkg/global/rfc3339.h"

#include <gtest/gtest.h>

namespace tarvik::global {
namespace {

using namespace std::chrono;

// Builds the expected UTC instant from calendar fields.
Microseconds At(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

TEST(ParseRFC3339, KeepsTheInstantAndItsOffset) {
  // The offset is subtracted to reach UTC: 10:00 at +05:00 is 05:00, and 01:30 at -03:30 is 05:00
  // too. Digits beyond microseconds are cut, so .123456789 gives 123456.
  struct Case {
    const char* in;
    Microseconds utc;
    int offset;
  } cases[] = {
      {"2020-01-01T00:00:00Z", At(2020, 1, 1, 0, 0, 0), 0},
      {"2099-03-01T10:00:00+05:00", At(2099, 3, 1, 5, 0, 0), 5 * 3600},
      {"2099-03-01T01:30:00-03:30", At(2099, 3, 1, 5, 0, 0), -(3 * 3600 + 1800)},
      {"2024-02-29T23:59:59.5+00:00", At(2024, 2, 29, 23, 59, 59, 500000), 0},
      {"2024-02-29T23:59:59.123456789Z", At(2024, 2, 29, 23, 59, 59, 123456), 0},
      {"0001-01-01T00:00:00Z", kZeroTime, 0},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->utc, c.utc) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
  }
  // IsZero goes by the instant and not by the offset: 03:00 at +03:00 is midnight UTC.
  EXPECT_TRUE(ParseRFC3339("0001-01-01T03:00:00+03:00")->IsZero());
  EXPECT_FALSE(ParseRFC3339("2020-01-01T00:00:00Z")->IsZero());
  EXPECT_TRUE(ZonedTime{}.IsZero());
}

TEST(ParseRFC3339, RefusesEverythingElse) {
  // Covers dates that do not exist, such as 29 February 2021, fields out of range, lower-case
  // letters, and incomplete offsets.
  for (const char* in : {"", "tomorrow", "2020-01-01", "2020-01-01 00:00:00Z", "2020-01-01t00:00:00Z",
                         "2020-01-01T00:00:00", "2020-01-01T00:00:00z", "2020-01-01T24:00:00Z", "2020-01-01T00:60:00Z",
                         "2020-01-01T00:00:60Z", "2021-02-29T00:00:00Z", "2020-13-01T00:00:00Z", "2020-01-01T00:00:00+05",
                         "2020-01-01T00:00:00+0500", "2020-01-01T00:00:00+24:00", "2020-01-01T00:00:00.Z",
                         "20-01-01T00:00:00Z", "2020-01-01T00:00:00Z ", "+2020-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(in)) << in;
  }
}

}  // namespace
}  // namespace tarvik::global
