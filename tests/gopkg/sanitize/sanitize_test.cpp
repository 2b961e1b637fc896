/*
 * Runs Float over a table of inputs: the first separator stays, later ones and stray characters
 * go, and inputs without a digit give an empty string.
 */
#include "gopkg/sanitize/sanitize.h"

#include <gtest/gtest.h>

namespace tarvik::sanitize {
namespace {

TEST(Float, CleansTypedNumbers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1 234,50 руб.", "1234,50"}, {",5", "0,5"}, {"5,", "5"}, {"1.2.3", "1.23"}, {"-12", "-12"},
      {"abc", ""}, {"--5", "--5"}, {"-", ""}, {"5-3", "53"}, {"", ""}, {"1,2,", "1,2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Float(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvik::sanitize
