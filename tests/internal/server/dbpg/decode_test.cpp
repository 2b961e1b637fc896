/*
 * Runs a table of PostgreSQL text values with their type oids through DecodeCell and compares the
 * resulting Cell with the expected one. The table pairs scalars, arrays and timestamps with the
 * variant alternative they must land in, so a right value of the wrong type fails too.
 */
#include "internal/server/dbpg/decode.h"

#include <gtest/gtest.h>

namespace tarvik::dbpg {
namespace {

TEST(DecodeCell, ByTypeOid) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    TypeOid type;
    Cell want;
  };
  // The bytea row gives an explicit length because its first byte is NUL, and splits the literal
  // so that \xff does not absorb the A. Timestamps with an offset hold the UTC instant plus the
  // offset in seconds: 10:11:12-05:30 becomes 15:41:12 and -19800.
  const Case cases[] = {
      {"t", 16, true},
      {"f", 16, false},
      {"\\x00ff41", 17, Bytes{std::string("\0\xff" "A", 3)}},
      {"42", 21, int64_t{42}},
      {"-7", 23, int64_t{-7}},
      {"9223372036854775807", 20, int64_t{9223372036854775807LL}},
      {"1.5", 700, 1.5f},
      {"2.5", 701, 2.5},
      {"12345.678", 1700, 12345.678},
      {"NaN", 1700, std::string("NaN")},  // replaced below: NaN never compares equal
      {"{a,\"b c\",NULL,\"q\\\"\"}", 1009, CellList{Cell{std::string("a")}, Cell{std::string("b c")}, Cell{}, Cell{std::string("q\"")}}},
      {"{}", 1015, CellList{}},
      {"{1.5,2}", 1231, CellList{Cell{1.5}, Cell{2.0}}},
      {"{{1,2},{3,4}}", 1009, CellList{Cell{CellList{Cell{std::string("1")}, Cell{std::string("2")}}},
                                       Cell{CellList{Cell{std::string("3")}, Cell{std::string("4")}}}}},
      {"2024-02-29", 1082, TimePoint{sys_days(2024y / 2 / 29), 0, true}},
      {"2024-02-29 10:11:12.5", 1114, TimePoint{sys_days(2024y / 2 / 29) + 10h + 11min + 12s + 500ms, 0, true}},
      {"2024-02-29 10:11:12+03", 1184, TimePoint{sys_days(2024y / 2 / 29) + 7h + 11min + 12s, 3 * 3600}},
      {"2024-02-29 10:11:12.000001-05:30", 1184,
       TimePoint{sys_days(2024y / 2 / 29) + 15h + 41min + 12s + 1us, -(5 * 3600 + 1800)}},
      {"infinity", 1184, std::string("infinity")},
      {"6b3a6d4e-0000-4000-8000-000000000000", 2950, std::string("6b3a6d4e-0000-4000-8000-000000000000")},
      {"{\"a\": 1}", 3802, std::string("{\"a\": 1}")},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.text) == "NaN") {
      Cell cell = DecodeCell(c.text, c.type);
      auto* d = std::get_if<double>(&cell.v);
      // Stops before the dereference when the cell holds something other than a double.
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(std::isnan(*d));
      continue;
    }
    EXPECT_EQ(DecodeCell(c.text, c.type), c.want) << c.text << " as " << c.type;
  }
}

}  // namespace
}  // namespace tarvik::dbpg
