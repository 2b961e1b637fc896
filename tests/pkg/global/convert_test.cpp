/*
 * Checks the conversions between text and numbers, which fall into two families. ToInt64,
 * ToFloat64 and ToBool return a plain value and turn malformed text into 0 or false. ParseUint64
 * and ParseInt64 return an error code and deliver the number through an output argument. The
 * tables concentrate on signs, blanks, empty text and the limits of the 64-bit types.
 */
#include "pkg/global/convert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace tarvik::global {
namespace {

TEST(ToString, FormsByType) {
  // A double gets 16 decimals and a float gets 8. Types without a text form here, such as int32_t,
  // bool and a time point, give an empty string.
  EXPECT_EQ(ToString(0.1), "0.1000000000000000");
  EXPECT_EQ(ToString(1.5f), "1.50000000");
  EXPECT_EQ(ToString(int32_t{5}), "");
  EXPECT_EQ(ToString(int64_t{-7}), "-7");
  EXPECT_EQ(ToString(uint64_t{18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(ToString(true), "");
  EXPECT_EQ(ToString(std::string("текст")), "текст");
  EXPECT_EQ(ToString(std::vector<unsigned char>{'a', 'b'}), "ab");
  EXPECT_EQ(ToString(std::chrono::system_clock::now()), "");
}

TEST(ToInt64, ParsesStrictlyAndClamps) {
  // Text that is wrong in any place gives 0, so "12x" is not read as 12. Well-formed numbers out
  // of range stop at the nearer limit.
  struct Case {
    const char* in;
    int64_t out;
  } cases[] = {
      {"42", 42}, {"-42", -42}, {"+7", 7}, {"12x", 0}, {"", 0}, {"-", 0}, {" 1", 0},
      {"1234567890123456789012345", std::numeric_limits<int64_t>::max()},
      {"-1234567890123456789012345", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt64(c.in), c.out) << c.in;
}

TEST(ParseUint64, DigitsOnlyTheWholeText) {
  // Unlike ToInt64 there is no clamping: one above the maximum is result_out_of_range, and a sign
  // is refused even in "+1".
  struct Case {
    const char* in;
    std::errc err;
    uint64_t out;
  } cases[] = {
      {"42", {}, 42},
      {"007", {}, 7},
      {"18446744073709551615", {}, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", std::errc::result_out_of_range, 0},
      {"", std::errc::invalid_argument, 0},
      {" 5", std::errc::invalid_argument, 0},
      {"5 ", std::errc::invalid_argument, 0},
      {"-1", std::errc::invalid_argument, 0},
      {"+1", std::errc::invalid_argument, 0},
      {"2a", std::errc::invalid_argument, 0},
  };
  for (const auto& c : cases) {
    // Starts at 0, the value the table expects after a failed parse.
    uint64_t out = 0;
    EXPECT_EQ(ParseUint64(c.in, out), c.err) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(ParseInt64, OneSignThenDigitsOnly) {
  // The limits differ by sign: 9223372036854775808 is accepted with a minus and out of range
  // without one.
  struct Case {
    const char* in;
    std::errc err;
    int64_t out;
  } cases[] = {
      {"42", {}, 42},
      {"+12", {}, 12},
      {"-7", {}, -7},
      {"9223372036854775807", {}, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", {}, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::errc::result_out_of_range, 0},
      {"-9223372036854775809", std::errc::result_out_of_range, 0},
      {"99999999999999999999", std::errc::result_out_of_range, 0},
      {"", std::errc::invalid_argument, 0},
      {"+", std::errc::invalid_argument, 0},
      {"+-12", std::errc::invalid_argument, 0},
      {"--1", std::errc::invalid_argument, 0},
      {" 12", std::errc::invalid_argument, 0},
      {"12 ", std::errc::invalid_argument, 0},
      {"12abc", std::errc::invalid_argument, 0},
      {"1.5", std::errc::invalid_argument, 0},
  };
  for (const auto& c : cases) {
    int64_t out = 0;
    EXPECT_EQ(ParseInt64(c.in, out), c.err) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(ToFloat64, ParsesNumbersAndSpecials) {
  EXPECT_EQ(ToFloat64("1.5"), 1.5);
  EXPECT_EQ(ToFloat64("-2e3"), -2000);
  EXPECT_EQ(ToFloat64("+.5"), 0.5);
  EXPECT_EQ(ToFloat64("abc"), 0);
  // A decimal comma spoils the whole text, so the result is 0 and not 1.
  EXPECT_EQ(ToFloat64("1,5"), 0);
  EXPECT_TRUE(std::isinf(ToFloat64("inf")));
  EXPECT_TRUE(std::isnan(ToFloat64("NaN")));
  // Too large for a double, so the result is infinity with the sign of the text.
  EXPECT_EQ(ToFloat64("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ToFloat64("-1e400"), -std::numeric_limits<double>::infinity());
}

TEST(ToBool, OnlyTheTrueSpellings) {
  // Exactly these six spellings count as true. Case is not folded, which is why "tRUE" below is
  // false.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ToBool(t)) << t;
  for (const char* f : {"yes", "0", "", "tRUE", "on"}) EXPECT_FALSE(ToBool(f)) << f;
}

}  // namespace
}  // namespace tarvik::global
