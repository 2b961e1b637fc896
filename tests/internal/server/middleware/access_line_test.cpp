/*
 * Compares whole access log lines, built from a fixed entry, with their expected text. The columns
 * are padded to a minimum width, so a changed width or separator breaks the comparison.
 */
#include "internal/server/middleware/access_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tarvik::middleware {
namespace {

using namespace std::chrono_literals;

// mktime reads the fields as local time, which keeps the expected text the same in any zone. The
// year counts from 1900, the month from 0, and -1 leaves daylight saving to the library.
std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(AccessLine, ExactFormat) {
  AccessEntry e{LocalTime(2026, 12, 21, 9, 5, 7), 200, 1502100ns, "127.0.0.1", "GET", "/health", "", {}};
  EXPECT_EQ(FormatAccessLine(e), "2026-12-21 09:05:07 | 200 |      1.5021ms |       127.0.0.1 | GET      \"/health\"\n");
}

TEST(AccessLine, QueryErrorsAndLongLatency) {
  // 61.25 s reads as 1m1s, without the fraction. The 19-character address overflows its
  // 15-character column uncut, and quotes in the query are escaped.
  AccessEntry e{LocalTime(2026, 1, 2, 23, 59, 59), 404, 61s + 250ms, "2001:db8::1234:5678", "DELETE", "/api/v2/x",
                "a=1&b=\"2\"", {"first", "second"}};
  EXPECT_EQ(FormatAccessLine(e),
            "2026-01-02 23:59:59 | 404 |          1m1s | 2001:db8::1234:5678 | DELETE   \"/api/v2/x?a=1&b=\\\"2\\\"\"\n"
            "Error #01: first\nError #02: second\n");
}

}  // namespace
}  // namespace tarvik::middleware
