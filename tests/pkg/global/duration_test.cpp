/*
 * Checks the parser for durations such as "1h30m", whose parts are added up: 60 + 30 = 90 minutes.
 */
#include "pkg/global/duration.h"

#include <gtest/gtest.h>

namespace tarvik::global {
namespace {

using namespace std::chrono;

TEST(ParseDuration, ConfigurationForms) {
  // A fraction applies to its unit, so ".5m" is 30 s. The bytes C2 B5 are the micro sign in UTF-8.
  struct Case {
    const char* text;
    nanoseconds want;
  };
  const Case cases[] = {
      {"15m", minutes(15)},         {"168h", hours(168)},
      {"1h30m", minutes(90)},       {"90m", minutes(90)},
      {"1.5s", milliseconds(1500)}, {"0.1s", milliseconds(100)},
      {".5m", seconds(30)},         {"250ms", milliseconds(250)},
      {"3us", microseconds(3)},     {"3\xC2\xB5s", microseconds(3)},
      {"7ns", nanoseconds(7)},      {"0", nanoseconds(0)},
      {"-2h", hours(-2)},           {"+1s", seconds(1)},
      {"1h0m0s", hours(1)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDuration, RefusesWhatIsNoDuration) {
  // A bare number needs a unit unless it is "0". The long hour count is well-formed but overflows
  // 64-bit nanoseconds.
  for (const char* text : {"", "5 minutes", "15", "m", "1x", "1.s.", "-", ".s", "1h 30m", "9999999999999h", "1e3s"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

}  // namespace
}  // namespace tarvik::global
