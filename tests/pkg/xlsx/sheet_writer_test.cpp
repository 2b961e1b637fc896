// The one-sheet XLSX writer: what a spreadsheet reads back, texts cut at the cell limit on a
// character boundary, rows out of order and past the sheet refused, nothing left behind.
#include "pkg/xlsx/sheet_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/pkg/settings/temp_dir.h"
#include "tests/pkg/xlsx/xlsx_reader.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

TEST(SheetWriter, WritesCellsOfEachKindThatReadBack) {
  TempDir dir;
  // Scratch files get a directory of their own, so the check at the end can ask for it to be empty
  // while the book itself stays beside it.
  fs::create_directory(dir / "scratch");
  const std::string path = dir / "book.xlsx";
  {
    auto sheet = xlsx::SheetWriter::Create(path, "Sheet1", dir / "scratch");
    ASSERT_TRUE(sheet) << sheet.error().Message();
    // The writer counts rows and columns from 0. Column 1 of this row is skipped and has to read
    // back as an empty cell, not shift the next text to the left.
    ASSERT_TRUE(sheet->Text(0, 0, "Сумма\n∑ 100"));
    ASSERT_TRUE(sheet->Text(0, 2, "третья"));
    ASSERT_TRUE(sheet->Number(1, 0, 1.25));
    ASSERT_TRUE(sheet->Bool(1, 1, true));
    ASSERT_TRUE(sheet->Number(1, 2, -7));
    ASSERT_TRUE(sheet->Bool(2, 1, false));
    ASSERT_TRUE(sheet->Close());
    EXPECT_FALSE(sheet->Text(3, 0, "x")) << "closed";
  }
  auto book = ReadXlsx(path);
  ASSERT_TRUE(book.ok);
  EXPECT_EQ(book.sheets, std::vector<std::string>{"Sheet1"});
  ASSERT_EQ(book.rows.size(), 3u);
  EXPECT_EQ(book.rows[0], (std::vector<std::string>{"s:Сумма\n∑ 100", "", "s:третья"}));
  EXPECT_EQ(book.rows[1], (std::vector<std::string>{"n:1.25", "b:true", "n:-7"}));
  // The last row has a value only in column 1, yet reads back three cells wide, as wide as the
  // sheet.
  EXPECT_EQ(book.rows[2], (std::vector<std::string>{"", "b:false", ""}));
  EXPECT_TRUE(fs::is_empty(dir / "scratch")) << "the writer's scratch files are gone";
}

TEST(SheetWriter, CellTextIsCutOnACharacterBoundaryAndCleanForXml) {
  // The limit counts characters, not bytes: of the 8 bytes of \"яяяя\" a limit of 3 keeps 6, and
  // \"a€𝄞\" is three characters in 1 + 3 + 4 bytes. Control characters that XML 1.0 cannot hold
  // are dropped before counting, so two of them in front of \"xyz\" still leave room for \"xy\".
  struct Case {
    const char* what;
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"short", "abc", 5, "abc"},
      {"ascii cut", "abcdef", 4, "abcd"},
      {"two-byte characters count once", "яяяя", 3, "яяя"},
      {"mixed widths", "a€𝄞bc", 3, "a€𝄞"},
      {"control characters go, tab and line ends stay", std::string("a\x01\tb\n\x1f\rc"), 10, "a\tb\n\rc"},
      {"dropped characters do not count", std::string("\x02\x03xyz"), 2, "xy"},
      {"empty", "", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::CellText(c.in, c.max), c.out) << c.what;
}

TEST(SheetWriter, ALongTextIsCutAtTheCellLimit) {
  TempDir dir;
  const std::string path = dir / "long.xlsx";
  std::string text;
  // Each character takes two bytes, so a cut that counted bytes would keep only half of what is
  // expected.
  for (int i = 0; i < 40000; ++i) text += "ж";
  auto sheet = xlsx::SheetWriter::Create(path, "Sheet1", dir.Path());
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->Text(0, 0, text));
  ASSERT_TRUE(sheet->Close());
  auto book = ReadXlsx(path);
  ASSERT_TRUE(book.ok);
  ASSERT_EQ(book.rows.size(), 1u);
  std::string cut;
  for (size_t i = 0; i < xlsx::kMaxCellChars; ++i) cut += "ж";
  EXPECT_EQ(book.rows[0][0], "s:" + cut);
}

TEST(SheetWriter, RefusesRowsOutOfOrderAndPastTheSheet) {
  TempDir dir;
  auto sheet = xlsx::SheetWriter::Create(dir / "order.xlsx", "Sheet1", dir.Path());
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->Text(5, 0, "later row"));
  EXPECT_FALSE(sheet->Text(4, 0, "earlier row"));
  // Rows start at 0, so kMaxRows is the first one past the sheet. A refused call must leave the
  // writer usable, as the next line shows.
  EXPECT_FALSE(sheet->Number(xlsx::kMaxRows, 0, 1));
  EXPECT_TRUE(sheet->Number(xlsx::kMaxRows - 1, 0, 1)) << "the last row of a sheet";
}

TEST(SheetWriter, ADroppedWorkbookWritesNothing) {
  TempDir dir;
  {
    auto sheet = xlsx::SheetWriter::Create(dir / "dropped.xlsx", "Sheet1", dir.Path());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->Text(0, 0, "x"));
  }
  // The sheet went out of scope without Close. The directory also served for scratch files, so
  // being empty means that neither those nor a book remain.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(SheetWriter, AFileThatCannotBeMadeFailsByTheClose) {
  TempDir dir;
  // libxlsxwriter makes the file only when the workbook is written.
  auto sheet = xlsx::SheetWriter::Create(dir / "no/such/dir/b.xlsx", "Sheet1", dir.Path());
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->Text(0, 0, "x"));
  EXPECT_FALSE(sheet->Close());
  // The sheet object is still alive here, so the failed Close itself has to have removed the
  // scratch files.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

}  // namespace
}  // namespace tarvik::testing
