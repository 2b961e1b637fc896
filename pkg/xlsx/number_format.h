#pragma once
// The text a spreadsheet shows for a number cell under its number format: general as the
// shortest decimal that reads back, fixed decimals, percent, and date and time codes (the
// built-in short date as dd.mm.yyyy). Thousands separators and fractions are not drawn: the
// digits come without grouping, so that the text stays a plain number.

#include <string>
#include <string_view>

namespace tarvik::xlsx {

// The format code of a built-in number format id; empty for general and for ids without one.
std::string_view BuiltinFormatCode(int id);

// v shown under the format code (a custom code or BuiltinFormatCode's); date1904: the workbook
// counts its dates from 1904-01-01.
std::string FormatNumber(double v, std::string_view code, bool date1904 = false);

}  // namespace tarvik::xlsx
