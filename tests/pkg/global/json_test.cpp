/*
 * Checks how JSON values are turned into text: number formats, string escapes, key order, and what
 * happens to values JSON cannot hold.
 */
#include "pkg/global/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvik::global {
namespace {

namespace json = boost::json;

TEST(JsonNumbers, WrittenAsTheClientsExpect) {
  // A whole double has no decimal point, so 100 stays "100". The exponent form begins at 1e21 for
  // large values, and 1e-6 is still written out while 1.5e-7 is not.
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {100, "100"}, {1.25, "1.25"}, {0.001, "0.001"}, {0.1, "0.1"}, {-3.5, "-3.5"}, {0, "0"},
      {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1.5e-7, "1.5e-7"}, {1e-6, "0.000001"},
      {123456789.125, "123456789.125"}, {1e-10, "1e-10"}, {2.5e300, "2.5e+300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*ToJson(json::value(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(*ToJson(json::value(int64_t{-7})), "-7");
  EXPECT_EQ(*ToJson(json::value(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
}

TEST(JsonNumbers, NonFiniteCannotBeWritten) {
  EXPECT_FALSE(ToJson(json::value(std::nan(""))).ok());
  // One such number deep in an array is enough to fail the whole call.
  EXPECT_FALSE(ToJson(json::array{1, std::numeric_limits<double>::infinity()}).ok());
}

TEST(JsonText, ObjectsKeepOrderAndStringsAreEscaped) {
  json::object o;
  o["z"] = "a\"b\\c\n\x01";
  o["a"] = json::array{true, nullptr, "Привет"};
  EXPECT_EQ(*ToJson(o), R"({"z":"a\"b\\c\n\u0001","a":[true,null,"Привет"]})");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  // The literals are split so that "b" is not read as another hex digit of \xff. EF BF BD is
  // U+FFFD in UTF-8.
  EXPECT_EQ(*ToJson(json::value("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonText, ParseReportsErrors) {
  EXPECT_TRUE(ParseJson(R"({"a":1})").ok());
  EXPECT_FALSE(ParseJson("{").ok());
}

}  // namespace
}  // namespace tarvik::global
