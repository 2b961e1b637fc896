#pragma once
// A table written into a one-sheet XLSX workbook: the header row from its exported fields (all
// but those it lists as hidden, their labels without client mark-up), then one sheet row per
// table row, each cell from its "value" member. The exports of tables, registries and services
// share it: a source of rows (an engine run that hands out each row as it converts it, or a
// table held in memory) feeds it row by row, so no export needs its whole table at once.
//
// Rows are taken into a short buffer as sheet cells (each value converted once) and written
// out by Flush; Discard drops what is buffered, for a source that may convert rows again before
// they are final. The workbook file is made when the header is written; nothing of
// libxlsxwriter shows here.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/server/common/table.h"
#include "pkg/global/error.h"
#include "pkg/xlsx/sheet_writer.h"

namespace tarvik::common {

struct SheetOptions {
  // A text that, mark-up removed and "," read as ".", is a plain decimal number (a sign, digits,
  // one point, an exponent) is written as that number; infinities, NaN and hexadecimal stay
  // texts.
  bool numbersFromTexts = false;
};

class TableSheet {
public:
  TableSheet(std::string path, std::string sheetName, std::string tmpDir, SheetOptions options = {});

  // Chooses the exported fields of table and writes their header row; once, before any row.
  global::Status Begin(const Table& table);
  // Takes the next row's cells into the buffer. Too many rows for a sheet is an error.
  global::Status Add(const TableRow& row);
  void Discard() { buffered_.clear(); }
  // Writes the buffered rows out.
  global::Status Flush();
  // Flushes and finishes the file (it blocks for the file's compression: off a request's
  // coroutine); the workbook is gone afterwards, also when it fails.
  global::Status Close();

private:
  // A cell as the sheet takes it: nothing, a text (mark-up removed), a number or a flag.
  using Cell = std::variant<std::monostate, std::string, double, bool>;
  Cell CellOf(const TableRow& row, const std::string& key) const;

  std::string path_, sheetName_, tmpDir_;
  SheetOptions options_;
  std::optional<xlsx::SheetWriter> sheet_;
  std::vector<std::string> keys_;
  std::vector<std::vector<Cell>> buffered_;
  uint32_t rows_ = 0;  // rows taken, the header not counted
};

}  // namespace tarvik::common
