// The sheet of a table export, read back as a spreadsheet reads it: the header's labels without
// mark-up, hidden columns left out, each kind of cell, an empty table, a text past the cell limit.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/doc/table_operations.h"
#include "pkg/xlsx/sheet_writer.h"
#include "tests/pkg/settings/temp_dir.h"
#include "tests/pkg/xlsx/xlsx_reader.h"

namespace tarvik::testing {
namespace {

using Row = std::vector<std::string>;

// Builds small tables in memory, writes each with doc::WriteTableWorkbook and compares the rows
// ReadXlsx gets back. FourColumns gives the columns, AddRow appends rows parsed from JSON, and
// Export does the write and the read. Cells come back as strings with a kind prefix, "s:" for
// text, "n:" for numbers and "b:" for booleans; an empty string is an empty cell.
common::TableField Field(std::string key, std::string label, std::string idprmt) {
  common::TableField f;
  f.Key = std::move(key);
  f.Label = std::move(label);
  f.IdPrmt = std::move(idprmt);
  return f;
}

common::Table FourColumns() {
  common::Table t;
  t.Fields = {Field("c1", "Наименование [b]товара[/b]", "5001"), Field("c2", "Сумма[br]∑[bs]100", "5002"),
              Field("c3", "Скрытая", "5003"), Field("c4", "Проверено", "5004")};
  // Entries are matched with IdPrmt, not Key: 5003 hides c3, and 9999 fits no column and must
  // change nothing.
  t.HiddenFields = std::vector<std::string>{"5003", "9999"};
  return t;
}

ReadBook Export(const common::Table& t) {
  TempDir dir;
  const std::string path = dir / "t.xlsx";
  auto st = doc::WriteTableWorkbook(t, path, dir.Path());
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(st) << st.error().Message();
  return ReadXlsx(path);
}

void AddRow(common::Table& t, const char* json) { ASSERT_TRUE(t.Rows.Add(boost::json::parse(json).as_object())); }

TEST(TableExport, TheSheetHoldsTheShownColumnsWithTheirKinds) {
  auto t = FourColumns();
  AddRow(t, R"({"id":{"value":["1"]},"c1":{"value":"[b]Болт[/b][br]М8"},"c2":{"value":12.5},)"
            R"("c3":{"value":"секрет"},"c4":{"value":true}})");
  AddRow(t, R"({"c1":{"value":null},"c2":{"value":3},"c4":{"value":false}})");
  // Neither a cell without "value" nor one that is no object may fail the export; both end up
  // empty.
  AddRow(t, R"({"c1":{"readonly":true},"c2":"not an object","c3":{"value":1}})");
  // Nested values are written as JSON text. The integer is -(2^53 + 1), which a double cannot
  // hold, so it reads back ending in 992.
  AddRow(t, R"({"c1":{"value":{"a":[1,2]}},"c2":{"value":[1,"x"]},"c4":{"value":-9007199254740993}})");
  auto book = Export(t);
  ASSERT_TRUE(book.ok);
  EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
  ASSERT_EQ(book.rows.size(), 5u);
  EXPECT_EQ(book.rows[0], (Row{"s:Наименование товара", "s:Сумма\n∑ 100", "s:Проверено"}));
  EXPECT_EQ(book.rows[1], (Row{"s:Болт\nМ8", "n:12.5", "b:true"}));
  EXPECT_EQ(book.rows[2], (Row{"", "n:3", "b:false"}));
  // A row without a cell the spreadsheet reads as shorter: its cells are empty.
  book.rows[3].resize(3);
  EXPECT_EQ(book.rows[3], (Row{"", "", ""}));
  EXPECT_EQ(book.rows[4], (Row{R"(s:{"a":[1,2]})", R"(s:[1,"x"])", "n:-9007199254740992"}));
}

TEST(TableExport, NoHiddenListHidesNothingAndAnEmptyTableIsItsHeader) {
  auto t = FourColumns();
  t.HiddenFields.reset();
  auto book = Export(t);
  ASSERT_TRUE(book.ok);
  ASSERT_EQ(book.rows.size(), 1u);
  EXPECT_EQ(book.rows[0].size(), 4u);
  EXPECT_EQ(book.rows[0][2], "s:Скрытая");
}

TEST(TableExport, ATextPastTheCellLimitIsCut) {
  auto t = FourColumns();
  std::string text(40000, 'x');
  AddRow(t, (R"({"c1":{"value":")" + text + R"("}})").c_str());
  auto book = Export(t);
  ASSERT_TRUE(book.ok);
  ASSERT_EQ(book.rows.size(), 2u);
  // Each x is one byte and one character, so the byte length here equals the character limit.
  EXPECT_EQ(book.rows[1][0], "s:" + std::string(xlsx::kMaxCellChars, 'x'));
}

}  // namespace
}  // namespace tarvik::testing
