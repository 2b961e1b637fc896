#pragma once
// An XLSX workbook of one sheet, written row by row straight to a file (libxlsxwriter in its
// constant-memory mode, so a sheet of a million cells costs kilobytes, not hundreds of megabytes).
// Rows go in ascending order and, within a row, cells left to right; an earlier cell cannot be
// written once a later row has begun. Nothing of libxlsxwriter shows outside this file pair.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::xlsx {

// The most characters a cell holds (Excel's limit, counted in code points as libxlsxwriter counts
// it, which refuses a longer text): a longer text is cut there.
inline constexpr size_t kMaxCellChars = 32767;
// The rows of a sheet, the header included.
inline constexpr uint32_t kMaxRows = 1048576;

class SheetWriter {
public:
  // Opens a workbook at path with one sheet named sheetName; tmpDir holds libxlsxwriter's own
  // scratch files while it writes. An error when the file cannot be made.
  static global::Expected<SheetWriter> Create(const std::string& path, const std::string& sheetName,
                                              const std::string& tmpDir);

  SheetWriter(SheetWriter&&) noexcept;
  SheetWriter& operator=(SheetWriter&&) noexcept;
  // A workbook not closed is dropped unwritten (its file may be left incomplete: the caller
  // removes it).
  ~SheetWriter();

  // row and column from 0. A text is cut to kMaxCellChars on a character boundary; characters XML
  // cannot carry (control characters other than tab and line ends) are left out. A row beyond
  // the sheet or a cell out of order is an error.
  global::Status Text(uint32_t row, uint16_t col, std::string_view text);
  global::Status Number(uint32_t row, uint16_t col, double value);
  global::Status Bool(uint32_t row, uint16_t col, bool value);

  // Finishes the file; the workbook is gone afterwards, also when it fails.
  global::Status Close();

private:
  struct Book;
  explicit SheetWriter(std::unique_ptr<Book> book);
  std::unique_ptr<Book> book_;
};

// text cut to at most maxChars code points of UTF-8 and without the control characters XML 1.0
// refuses; the writer's own step, exposed for its tests.
std::string CellText(std::string_view text, size_t maxChars = kMaxCellChars);

}  // namespace tarvik::xlsx
