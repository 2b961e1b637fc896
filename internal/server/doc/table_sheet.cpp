/*
 * Turns table rows into rows of a workbook sheet. Create opens the sheet, writes the labels to row
 * 0 and keeps the column keys in field order; Add then looks up those keys in each row, so a key's
 * place in keys_ is its column in both the header and the data. The shared state is next_, the
 * zero-based row to fill, which starts at 1, just below the header.
 */
#include "internal/server/doc/table_sheet.h"

#include <boost/json/serialize.hpp>

#include <limits>

#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kSheet = "Sheet1";

global::Status WriteCell(xlsx::SheetWriter& sheet, uint32_t row, uint16_t col, const common::TableRow& cells,
                         const std::string& key) {
  const auto* cell = cells.if_contains(key);
  // A skipped cell returns success, and col comes from the key's place, so a blank does not shift
  // the cells to its right.
  if (!cell || !cell->is_object()) return {};
  const auto* value = cell->as_object().if_contains("value");
  if (!value) return {};
  switch (value->kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: {
      const std::string_view text = value->as_string();
      // Most texts carry no mark-up: written as they are.
      if (text.find('[') == std::string_view::npos) return sheet.Text(row, col, text);
      return sheet.Text(row, col, global::StrStripBBCode(text));
    }
    case boost::json::kind::bool_: return sheet.Bool(row, col, value->as_bool());
    case boost::json::kind::int64: return sheet.Number(row, col, static_cast<double>(value->as_int64()));
    case boost::json::kind::uint64: return sheet.Number(row, col, static_cast<double>(value->as_uint64()));
    case boost::json::kind::double_: return sheet.Number(row, col, value->as_double());
    default: return sheet.Text(row, col, boost::json::serialize(*value));
  }
}

}  // namespace

global::Expected<TableSheet> TableSheet::Create(const std::string& path, const std::string& tmpDir,
                                                const std::vector<const common::TableField*>& fields) {
  // The limit keeps the uint16_t casts of j lossless here and in Add: the last column number is at
  // most 65534.
  if (fields.size() > std::numeric_limits<uint16_t>::max()) return global::Error("too many columns for a sheet");
  auto sheet = xlsx::SheetWriter::Create(path, std::string(kSheet), tmpDir);
  if (!sheet) return sheet.error();
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (size_t j = 0; j < fields.size(); ++j) {
    if (auto st = sheet->Text(0, static_cast<uint16_t>(j), global::StrStripBBCode(fields[j]->Label)); !st) return st.error();
    keys.push_back(fields[j]->Key);
  }
  return TableSheet(std::move(*sheet), std::move(keys));
}

global::Status TableSheet::Add(const common::TableRow& row) {
  // The header takes row 0, so kMaxRows - 1 data rows fit.
  if (next_ >= xlsx::kMaxRows) return global::Error("too many rows for a sheet");
  for (size_t j = 0; j < keys_.size(); ++j)
    if (auto st = WriteCell(sheet_, next_, static_cast<uint16_t>(j), row, keys_[j]); !st) return st;
  // Counted once all cells are written: a failed Add leaves Rows() as it was.
  ++next_;
  return {};
}

}  // namespace tarvik::doc
