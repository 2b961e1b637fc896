/*
 * Checks the workbook reader against files made on the spot: most by openpyxl from a JSON
 * description, one large one by SheetWriter, and one that is no workbook at all. A test makes its
 * file, opens it with SheetReader::Open and gathers the rows that ReadRows hands to a callback.
 * Errors may come from either step, and the tests pin down which one reports what.
 */
#include "pkg/xlsx/sheet_reader.h"
#include "pkg/xlsx/sheet_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/pkg/xlsx/make_xlsx.h"

namespace tarvik::xlsx {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class SheetReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // reuse the name, so TearDown has to empty it between them.
    dir_ = std::filesystem::temp_directory_path() / ("sheet-reader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Book(const std::string& name, const std::string& spec) {
    const std::string path = (dir_ / name).string();
    // ASSERT cannot be used in a function that returns a value, so after a failure the path is
    // still returned and the test goes on to Open.
    EXPECT_TRUE(testing::MakeXlsx(path, spec));
    return path;
  }

  // Without status, a failed read fails the test here. With it, the caller judges the error, and
  // the rows delivered before the error are still returned.
  static Rows Read(SheetReader& r, size_t index, global::Status* status = nullptr) {
    Rows rows;
    auto st = r.ReadRows(index, [&](const std::vector<std::string>& cells) { rows.push_back(cells); });
    if (status) *status = st;
    else EXPECT_TRUE(st.ok()) << st.error().Message();
    return rows;
  }

  std::filesystem::path dir_;
};

TEST_F(SheetReaderTest, GivesSheetsInWorkbookOrderAndRowsAsShown) {
  // Cells are row, column, value and an optional format, counted from 1. Row 2 is missing and must
  // come as an empty row, so that later rows keep their places, and the gap at column 2 of row 3
  // comes as an empty string. Row 6 has only a formatted cell without a value, so neither it nor
  // row 5 is expected.
  const auto path = Book("b.xlsx", R"({"sheets": [
    {"name": "Итоги", "cells": [[1, 1, "total"]]},
    {"name": "Лист1", "cells": [
      [1, 1, "Имя"], [1, 2, 7], [1, 3, 2.5], [1, 4, true], [1, 5, false],
      [3, 1, "x"], [3, 3, "y"],
      [4, 2, 0.125, "0.00%"], [4, 3, {"date": "2023-03-15"}, "dd.mm.yyyy"],
      [4, 4, {"date": "2023-03-15T10:30:00"}, "yyyy-mm-dd hh:mm"], [4, 5, 3.14159, "0.00"],
      [6, 2, null, "0.00"]
    ]}]})");
  auto r = SheetReader::Open(path);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->SheetNames(), (std::vector<std::string>{"Итоги", "Лист1"}));
  EXPECT_EQ(Read(*r, 1), (Rows{{"Имя", "7", "2.5", "TRUE", "FALSE"},
                               {},
                               {"x", "", "y"},
                               {"", "12.50%", "15.03.2023", "2023-03-15 10:30", "3.14"}}));
  EXPECT_EQ(Read(*r, 0), (Rows{{"total"}}));
}

TEST_F(SheetReaderTest, ReadsSharedStringsCachedFormulasAndRuns) {
  // The patches put cached results into the formulas, which the reader must show instead of
  // calculating. A2 points to shared string 1 and B2 to 0, so a reader that took strings in order
  // of use would swap them. String 0 joins its three runs into one text and leaves out the
  // phonetic rPh part; string 1 is a single space that must survive.
  const auto path = Book("f.xlsx", R"({"sheets": [{"name": "S", "cells": [[1, 1, "=1+1"], [1, 2, "=A1&\"!\""], [2, 1, "a"], [2, 2, "b"]]}],
    "patch": [["<f>1+1</f><v></v>", "<f>1+1</f><v>2</v>"],
              ["<c r=\"B1\"><f>A1&amp;\"!\"</f><v></v>", "<c r=\"B1\" t=\"str\"><f>A1&amp;\"!\"</f><v>2!</v>"],
              ["<c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c>", "<c r=\"A2\" t=\"s\"><v>1</v></c>"],
              ["<c r=\"B2\" t=\"inlineStr\"><is><t>b</t></is></c>", "<c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\" t=\"e\"><v>#DIV/0!</v></c>"]],
    "parts": {"xl/sharedStrings.xml": "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><r><t>жир</t></r><r><t xml:space=\"preserve\"> и </t></r><r><t>нет</t></r><rPh><t>x</t></rPh></si><si><t xml:space=\"preserve\"> </t></si></sst>"}})");
  auto r = SheetReader::Open(path);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Read(*r, 0), (Rows{{"2", "2!"}, {" ", "жир и нет", "#DIV/0!"}}));
}

TEST_F(SheetReaderTest, ASheetLargerThanOneReadComesWhole) {
  // Written by the program's own writer: far more than one piece of the unpacked part, so rows
  // and shared strings are cut between reads.
  const std::string path = (dir_ / "large.xlsx").string();
  auto w = SheetWriter::Create(path, "Sheet1", dir_.string());
  ASSERT_TRUE(w.ok());
  constexpr uint32_t kRows = 20000;
  for (uint32_t r = 0; r < kRows; ++r) {
    ASSERT_TRUE(w->Text(r, 0, "строка " + std::to_string(r)).ok());
    ASSERT_TRUE(w->Number(r, 2, r + 0.5).ok());
  }
  ASSERT_TRUE(w->Close().ok());
  auto r = SheetReader::Open(path);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const Rows rows = Read(*r, 0);
  ASSERT_EQ(rows.size(), kRows);
  // Column 1 was never written, so it comes as an empty string between the text and the number.
  // Each text carries its row number, so a row lost or joined wrongly at a cut would show in the
  // middle or at the end.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"строка 0", "", "0.5"}));
  EXPECT_EQ(rows[12345], (std::vector<std::string>{"строка 12345", "", "12345.5"}));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"строка 19999", "", "19999.5"}));
}

TEST_F(SheetReaderTest, RefusesWhatItCannotReadOrWhatIsTooLarge) {
  const auto big = Book("big.xlsx", R"({"sheets": [{"name": "S", "cells": [[1, 1, 1], [1, 2, 2], [2, 1, 3], [2, 2, 4]]}]})");
  {
    // The sheet has four cells. Open succeeds because the cells are counted only while rows are
    // read; the limit on unpacked bytes below already stops Open.
    auto r = SheetReader::Open(big, {.maxUnpackedBytes = 1 << 30, .maxCells = 3});
    ASSERT_TRUE(r.ok());
    global::Status st;
    Read(*r, 0, &st);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().Message().find("more than 3 cells"), std::string::npos);
  }
  {
    auto r = SheetReader::Open(big, {.maxUnpackedBytes = 2000, .maxCells = 100});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Message().find("unpacks to more than 2000 bytes"), std::string::npos);
  }
  // The patch moves the only row to number 99999999, far past the 1048576 rows a sheet can have.
  // Missing rows are normally filled with empty ones, so the reader has to refuse the number
  // before it hands out any filler.
  const auto far = Book("far.xlsx", R"({"sheets": [{"name": "S", "cells": [[1, 1, 1]]}],
    "patch": [["<row r=\"1\"><c r=\"A1\"", "<row r=\"99999999\"><c r=\"A99999999\""]]})");
  {
    auto r = SheetReader::Open(far);
    ASSERT_TRUE(r.ok());
    global::Status st;
    EXPECT_TRUE(Read(*r, 0, &st).empty());
    EXPECT_FALSE(st.ok());
  }
  const std::string text = (dir_ / "plain.xlsx").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Open reads it.
  std::ofstream(text) << "not a workbook";
  auto r = SheetReader::Open(text);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("not a zip archive"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::xlsx
