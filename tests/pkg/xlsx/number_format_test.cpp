/*
 * Checks how a cell's number and its format code become the text a reader of the sheet sees, first
 * with a table of plain numbers, percentages and dates, then with the 1904 date system.
 */
#include "pkg/xlsx/number_format.h"

#include <gtest/gtest.h>

namespace tarvik::xlsx {
namespace {

struct Case {
  double value;
  std::string code;
  std::string shown;
};

TEST(NumberFormat, ShowsNumbersAsTheirFormatSays) {
  // Dates are day counts with the time as a fraction: in 45000.4375 the part .4375 is 10.5 hours,
  // so 10:30. Day 60 is 29.02.1900, a date that never existed but that spreadsheets count.
  // 45000.999999999 rounds up to midnight and must carry into the next day.
  const Case cases[] = {
      {42, "", "42"},
      {0.1 + 0.2, "General", "0.30000000000000004"},
      {1234.5, "", "1234.5"},
      {-7, "", "-7"},
      {1e21, "", "1e+21"},
      {3.14159, "0.00", "3.14"},
      {2.5, "0", "3"},
      {1234567.891, "#,##0.00", "1234567.89"},
      {-0.001, "0.00", "0.00"},
      {0.125, "0.00%", "12.50%"},
      {0.5, "0%", "50%"},
      {12.5, "0.00;[Red]-0.00", "12.50"},
      {12.5, "\"руб.\" 0.0", "12.5"},
      {12345.678, "0.00E+00", "12345.678"},
      {45000, std::string(BuiltinFormatCode(14)), "15.03.2023"},
      {1, "dd.mm.yyyy", "01.01.1900"},
      {59, "dd.mm.yyyy", "28.02.1900"},
      {60, "dd.mm.yyyy", "29.02.1900"},
      {61, "dd.mm.yyyy", "01.03.1900"},
      {45000.4375, "yyyy-mm-dd h:mm:ss", "2023-03-15 10:30:00"},
      {45000.4375, "hh:mm", "10:30"},
      {45000.75, "h:mm AM/PM", "6:00 PM"},
      {45000, "d mmm yy", "15 Mar 23"},
      {45000, "dddd, mmmm d", "Wednesday, March 15"},
      {1.5, "[h]:mm:ss", "36:00:00"},
      {0.0006944444444444445, "mm:ss", "01:00"},
      {45000.999999999, "dd.mm.yyyy hh:mm", "16.03.2023 00:00"},
      {45000, "dd\\.mm\\.yyyy \"г.\"", "15.03.2023 г."},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value, c.code), c.shown) << c.value << " as " << c.code;
}

TEST(NumberFormat, CountsFrom1904WhenTheWorkbookDoes) {
  EXPECT_EQ(FormatNumber(0, "dd.mm.yyyy", true), "01.01.1904");
  // The two systems lie 1462 days apart: 45000 - 1462 = 43538, the same 15.03.2023.
  EXPECT_EQ(FormatNumber(43538, "dd.mm.yyyy", true), "15.03.2023");
}

}  // namespace
}  // namespace tarvik::xlsx
