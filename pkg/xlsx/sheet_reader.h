#pragma once
// Reading an XLSX workbook (libzip + pugixml): the sheet names in workbook order, and a sheet's
// rows as the texts of their cells as a spreadsheet shows them: shared and inline strings as
// they are, numbers by their number format (number_format.h), booleans "TRUE"/"FALSE", error
// values as written, formulas by their cached value. Rows go from the first to the last that
// has a cell with a value; a row without one comes as no cells. A row's cells go from column A
// to its last cell with a value; the gaps are empty texts. A sheet and the shared strings are
// read as they are unpacked, one row (one string) parsed at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::xlsx {

struct ReadLimits {
  // The parts of the archive read, unpacked, together.
  uint64_t maxUnpackedBytes = uint64_t{1} << 30;
  // The cells of one sheet.
  uint64_t maxCells = 20'000'000;
};

class SheetReader {
public:
  // Opens the workbook at path and reads its sheet list, shared strings and number formats.
  static global::Expected<SheetReader> Open(const std::string& path, ReadLimits limits = {});

  SheetReader(SheetReader&&) noexcept;
  SheetReader& operator=(SheetReader&&) noexcept;
  ~SheetReader();

  const std::vector<std::string>& SheetNames() const;

  // Hands the rows of sheet index (of SheetNames) to onRow in order; the cells vector is reused
  // between calls. An error when the sheet cannot be read or passes a limit (rows handed on
  // before stay handed on).
  using RowSink = std::function<void(const std::vector<std::string>& cells)>;
  global::Status ReadRows(size_t index, const RowSink& onRow);

  // The opened archive and what was read of it (the source's own).
  struct Book;

private:
  explicit SheetReader(std::unique_ptr<Book> book);
  std::unique_ptr<Book> book_;
};

}  // namespace tarvik::xlsx
