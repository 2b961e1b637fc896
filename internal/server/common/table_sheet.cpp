/*
 * Turns table rows into typed sheet cells and streams them to an XLSX writer, with a buffer
 * between conversion and writing. Begin fixes the column order in keys_, and Add and Flush follow
 * it, so cell j of a row sits under header j. Add only converts and queues; Flush gives the queued
 * rows their sheet row numbers, and Close flushes before it finishes the file. Begin has to
 * succeed before Flush or Close, which answer an error while there is no writer.
 */
#include "internal/server/common/table_sheet.h"

#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>
#include <set>

#include "pkg/global/text.h"

namespace tarvik::common {

TableSheet::TableSheet(std::string path, std::string sheetName, std::string tmpDir, SheetOptions options)
    : path_(std::move(path)), sheetName_(std::move(sheetName)), tmpDir_(std::move(tmpDir)), options_(options) {}

global::Status TableSheet::Begin(const Table& table) {
  std::set<std::string_view> hidden;
  if (table.HiddenFields)
    for (const auto& id : *table.HiddenFields) hidden.insert(id);
  std::vector<const TableField*> fields;
  for (const auto& f : table.Fields)
    if (!hidden.contains(f.IdPrmt)) fields.push_back(&f);
  // Column numbers go to the writer as uint16_t, so the count is checked before the casts below,
  // and a table that is too wide never reaches Create.
  if (fields.size() > std::numeric_limits<uint16_t>::max()) return global::Error("too many columns for a sheet");
  auto sheet = xlsx::SheetWriter::Create(path_, sheetName_, tmpDir_);
  if (!sheet) return sheet.error();
  sheet_.emplace(std::move(*sheet));
  for (size_t j = 0; j < fields.size(); ++j) {
    keys_.push_back(fields[j]->Key);
    if (auto st = sheet_->Text(0, static_cast<uint16_t>(j), global::StrStripBBCode(fields[j]->Label)); !st) return st;
  }
  return {};
}

TableSheet::Cell TableSheet::CellOf(const TableRow& row, const std::string& key) const {
  const auto* cell = row.if_contains(key);
  if (!cell || !cell->is_object()) return {};
  const auto* value = cell->as_object().if_contains("value");
  if (!value) return {};
  switch (value->kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: {
      const std::string_view text = value->as_string();
      if (options_.numbersFromTexts) {
        const auto converted = global::StrStripBBCodeAndTryConvertToFloat64(*value);
        // A double that is infinite or NaN is not taken as a number; it falls through to the
        // stripped text.
        if (converted.is_double() && std::isfinite(converted.get_double())) return converted.get_double();
        if (converted.is_string()) return std::string(converted.get_string());
        return global::StrStripBBCode(text);
      }
      // Most texts carry no mark-up: taken as they are.
      if (text.find('[') == std::string_view::npos) return std::string(text);
      return global::StrStripBBCode(text);
    }
    case boost::json::kind::bool_: return value->as_bool();
    case boost::json::kind::int64: return static_cast<double>(value->as_int64());
    case boost::json::kind::uint64: return static_cast<double>(value->as_uint64());
    case boost::json::kind::double_: return value->as_double();
    default: return boost::json::serialize(*value);
  }
}

global::Status TableSheet::Add(const TableRow& row) {
  // The next row would get sheet row index rows_ + buffered_.size() + 1, as the header holds index
  // 0. With 3 rows written and 2 queued that is index 6, which must stay below kMaxRows.
  if (rows_ + buffered_.size() + 1 >= xlsx::kMaxRows) return global::Error("too many rows for a sheet");
  std::vector<Cell> cells;
  cells.reserve(keys_.size());
  for (const auto& key : keys_) cells.push_back(CellOf(row, key));
  buffered_.push_back(std::move(cells));
  return {};
}

global::Status TableSheet::Flush() {
  if (!sheet_) return global::Error("the sheet has no header");
  for (auto& cells : buffered_) {
    const uint32_t row = ++rows_;
    for (size_t j = 0; j < cells.size(); ++j) {
      const auto col = static_cast<uint16_t>(j);
      global::Status st;
      // An empty cell matches none of the branches: nothing is written and st stays a success.
      if (const auto* text = std::get_if<std::string>(&cells[j]))
        st = sheet_->Text(row, col, *text);
      else if (const auto* number = std::get_if<double>(&cells[j]))
        st = sheet_->Number(row, col, *number);
      else if (const auto* flag = std::get_if<bool>(&cells[j]))
        st = sheet_->Bool(row, col, *flag);
      if (!st) return st;
    }
  }
  buffered_.clear();
  return {};
}

global::Status TableSheet::Close() {
  if (auto st = Flush(); !st) return st;
  auto st = sheet_->Close();
  // Without a writer, a second Close ends in Flush's error instead of touching a finished file.
  sheet_.reset();
  return st;
}

}  // namespace tarvik::common
