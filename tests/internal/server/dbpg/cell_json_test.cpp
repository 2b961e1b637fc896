/*
 * Turns single database cells into JSON text with AppendCellJson and compares the text exactly,
 * from null and plain numbers to bytes, times and a nested list.
 */
#include "internal/server/dbpg/cell_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvik::dbpg {
namespace {

std::string Json(const Cell& c) {
  std::string out;
  AppendCellJson(out, c);
  return out;
}

TEST(CellJson, EachKindAsTheClientReadsIt) {
  using namespace std::chrono;
  // JSON has no NaN or infinity, so they become strings. A time holds UTC and an offset in
  // seconds: 07:00 with 3 * 3600 prints as 10:00+03:00.
  struct Case {
    Cell cell;
    const char* json;
  } cases[] = {
      {Cell{}, "null"},
      {Cell{true}, "true"},
      {Cell{int64_t{1099511627776}}, "1099511627776"},
      {Cell{1.5}, "1.5"},
      {Cell{0.1f}, "0.1"},
      {Cell{std::numeric_limits<double>::quiet_NaN()}, R"("NaN")"},
      {Cell{-std::numeric_limits<double>::infinity()}, R"("-Inf")"},
      {Cell{std::string("a\"b\n")}, R"("a\"b\n")"},
      {Cell{Bytes{"\x01\x02"}}, R"("AQI=")"},
      {Cell{TimePoint{sys_days(2024y / 2 / 29) + 7h, 3 * 3600}}, R"("2024-02-29T10:00:00+03:00")"},
      {Cell{CellList{Cell{std::string("x")}, Cell{}, Cell{2.0}}}, R"(["x",null,2])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.cell), c.json);
}

}  // namespace
}  // namespace tarvik::dbpg
