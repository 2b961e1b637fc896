/*
 * Compares duration, quoting and padding texts with the exact forms Go prints.
 */
#include "pkg/gofmt/gofmt.h"

#include <gtest/gtest.h>

namespace tarvik::gofmt {
namespace {

using namespace std::chrono_literals;

TEST(Duration, Forms) {
  // Units start at the largest one that is not zero, and smaller ones stay even at zero, as in
  // 2m0s. 3723500 ms is 3600 s, 120 s and 3.5 s.
  struct Case {
    std::chrono::nanoseconds in;
    const char* out;
  } cases[] = {
      {0ns, "0s"}, {750ns, "750ns"}, {1000ns, "1µs"}, {12500ns, "12.5µs"}, {1234567ns, "1.234567ms"},
      {1500ms, "1.5s"}, {2min, "2m0s"}, {3723500ms, "1h2m3.5s"}, {-1500ms, "-1.5s"}, {59s, "59s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.in), c.out) << c.in.count();
}

TEST(Quote, EscapesLikeGo) {
  EXPECT_EQ(Quote("/api/v2/x?a=1"), R"("/api/v2/x?a=1")");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")");
  EXPECT_EQ(Quote("путь"), "\"путь\"");
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
}

TEST(Pad, CountsCharactersNotBytes) {
  // µ takes two bytes in UTF-8; counting bytes would add two spaces here instead of three.
  EXPECT_EQ(PadLeft("1µs", 6), "   1µs");
  EXPECT_EQ(PadRight("GET", 7), "GET    ");
  EXPECT_EQ(PadLeft("toolongvalue", 4), "toolongvalue");
}

}  // namespace
}  // namespace tarvik::gofmt
