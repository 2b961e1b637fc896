#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cmd/server/commands/commands.h"

namespace tarvik::commands {
namespace {

std::chrono::system_clock::time_point LocalNoon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(UpdateCurrencyDates, EveryDayOfThePastYearBothEndsIncluded) {
  struct Case { int y, m, d; size_t count; const char* first; const char* last; };
  for (const auto& c : std::vector<Case>{
           {2025, 6, 15, 366, "2024-06-15", "2025-06-15"},
           {2024, 6, 15, 367, "2023-06-15", "2024-06-15"},  // the year before holds 29 February
           {2025, 3, 1, 366, "2024-03-01", "2025-03-01"},
           {2024, 2, 29, 366, "2023-03-01", "2024-02-29"},  // 29 February a year earlier is 1 March
       }) {
    auto dates = UpdateCurrencyDates(LocalNoon(c.y, c.m, c.d));
    EXPECT_EQ(dates.size(), c.count) << c.first;
    EXPECT_EQ(dates.front(), c.first);
    EXPECT_EQ(dates.back(), c.last);
  }
}

}  // namespace
}  // namespace tarvik::commands
