#pragma once
// One sheet of an exported table or registry: a header row of the columns' labels without client
// mark-up, then one row per table row in order, each cell the "value" of the row's cell object
// under the column's key (texts without mark-up, numbers and flags as they are; a cell object
// without "value", no entry, null or a non-object blank: an empty text, which a workbook keeps as
// a blank cell). Written straight to the
// workbook file (xlsx::SheetWriter): a caller on a request coroutine runs it on the blocking pool.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/server/common/table.h"
#include "pkg/global/error.h"
#include "pkg/xlsx/sheet_writer.h"

namespace tarvik::doc {

class TableSheet {
public:
  // Opens the workbook at path ("Sheet1") and writes the header. More columns than a sheet holds
  // is an error.
  static global::Expected<TableSheet> Create(const std::string& path, const std::string& tmpDir,
                                             const std::vector<const common::TableField*>& fields);

  // The next data row; past the last row of a sheet an error.
  global::Status Add(const common::TableRow& row);
  global::Status Close() { return sheet_.Close(); }
  uint32_t Rows() const { return next_ - 1; }

private:
  TableSheet(xlsx::SheetWriter sheet, std::vector<std::string> keys) : sheet_(std::move(sheet)), keys_(std::move(keys)) {}

  xlsx::SheetWriter sheet_;
  std::vector<std::string> keys_;
  uint32_t next_ = 1;
};

}  // namespace tarvik::doc
