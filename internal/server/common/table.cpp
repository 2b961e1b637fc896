/*
 * Holds the JSON side of the table record: the key tables of Table and TableField, and the two
 * containers that keep their parts as ready-made text. Engines add rows and header fields one at a
 * time; each is serialized at once and joined by commas, and the brackets are added only when the
 * answer is written. A failed addition cuts the text back to its former length, so the text always
 * stays a valid list. In a request the rows are parsed and then added again through the same path.
 */
#include "internal/server/common/table.h"

#include "pkg/global/json.h"

namespace tarvik::common {

using global::JsonRecord;
using global::kNotRead;
using global::Write;

// The entries stand in the order in which the keys are written, so moving one changes the text of
// "fields" and of the header's field row.
const JsonRecord<TableField>& TableField::JsonFields() {
  constexpr auto o = Write::OmitEmpty;
  static const JsonRecord<TableField> r("TableField", {
                                                          {"key", &TableField::Key},
                                                          {"caption", &TableField::Caption},
                                                          {"collapsable", &TableField::Collapsable},
                                                          {"label", &TableField::Label},
                                                          {"idprmt", &TableField::IdPrmt, o},
                                                          {"sortable", &TableField::Sortable, o},
                                                          {"type", &TableField::Type, o},
                                                          {"style", &TableField::Style, o},
                                                          {"class", &TableField::Class, o},
                                                          {"massChange", &TableField::MassChange, o},
                                                          {"min", &TableField::Min, o},
                                                          {"max", &TableField::Max, o},
                                                          {"format", &TableField::Format, o},
                                                          {"expandDepth", &TableField::ExpandDepth, o},
                                                          {"infodecoding", &TableField::InfoDecoding, o},
                                                          {"tooltip", &TableField::Tooltip, o},
                                                          {"colMenu", &TableField::ColMenu, o},
                                                          {"vertical", &TableField::Vertical, o},
                                                          {"visible", &TableField::Visible},
                                                          {"sticky", &TableField::Sticky, o},
                                                          {"elems", &TableField::Elems, o},
                                                          {"rows", &TableField::Rows, o},
                                                          {"maxrows", &TableField::MaxRows, o},
                                                          {"sumcolumn", &TableField::SumColumn, o},
                                                          {"notReselectable", &TableField::NotReselectable, o},
                                                          {"notRemovable", &TableField::NotRemovable, o},
                                                          {"showCalc", &TableField::ShowCalc, o},
                                                          {"userActionText", &TableField::UserActionText, o},
                                                      });
  return r;
}

// Totals, mode, dependent and versionTable carry kNotRead, so a posted value cannot override the
// server's. "hiddenFields" has no omit rule and therefore appears even when no list came.
const JsonRecord<Table>& Table::JsonFields() {
  constexpr auto a = Write::Always;
  constexpr auto o = Write::OmitEmpty;
  static const JsonRecord<Table> r("Table", {
                                                {"fields", &Table::Fields, a},
                                                {"items", &Table::Rows, a},
                                                {"buttonAddMenu", &Table::ButtonAddMenu, o},
                                                {"rowMenu", &Table::RowMenu, o},
                                                {"totalRows", &Table::TotalRows, a, kNotRead},
                                                {"totalGroups", &Table::TotalGroups, a, kNotRead},
                                                {"currentPage", &Table::CurrentPage},
                                                {"perPage", &Table::PerPage},
                                                {"sortBy", &Table::SortBy},
                                                {"sortDesc", &Table::SortDesc},
                                                {"filter", &Table::Filter, o},
                                                {"customFilter", &Table::CustomFilter, o},
                                                {"columnFilter", &Table::ColumnFilter, o},
                                                {"hardFilter", &Table::HardFilter, o},
                                                {"extendedFilter", &Table::ExtendedFilter, o},
                                                {"mode", &Table::Mode, a, kNotRead},
                                                {"dependent", &Table::Dependent, o, kNotRead},
                                                {"composition", &Table::Composition, o},
                                                {"firstRun", &Table::FirstRun, o},
                                                {"autonomousParams", &Table::AutonomousParams, o},
                                                {"hiddenFields", &Table::HiddenFields},
                                                {"groups", &Table::Groups, o},
                                                {"versionTable", &Table::VersionTable, a, kNotRead},
                                            });
  return r;
}

// Keeps two things in step: text_ is the rows joined by commas, and ends_[i] is the offset just
// past row i. Adding {"id":1} and {"id":2} gives 17 characters and the ends 8 and 17, with the
// comma at offset 8.
global::Status TableRows::Add(const TableRow& row) {
  const size_t mark = text_.size();
  if (!ends_.empty()) text_.push_back(',');
  if (auto st = global::AppendJsonSorted(text_, row); !st) {
    // A failed write may have left part of the row behind; cutting back to the mark removes that
    // and the comma. The end is recorded only on success, so size() counts whole rows.
    text_.resize(mark);
    return st;
  }
  ends_.push_back(text_.size());
  return {};
}

void TableRows::ReserveLike(size_t rows) {
  // A guess from the rows so far, never more than 64 MiB ahead: one wide first row must not ask
  // for more than the page can need (beyond the guess the text grows as usual).
  constexpr size_t kMaxAhead = size_t{64} << 20;
  if (ends_.empty()) return;
  // The average row length, plus one for the comma. Two rows in 17 characters give 17 / 2 + 1 = 9,
  // so 100 more rows reserve 900 beyond the present 17. The result is at least 1, which keeps the
  // division below valid.
  const size_t perRow = text_.size() / ends_.size() + 1;
  // Comparing by division keeps rows * perRow from overflowing for a huge row count. With perRow
  // at 1 MiB the limit is 64 rows; a request for more gets the 64 MiB cap.
  text_.reserve(text_.size() + (rows > kMaxAhead / perRow ? kMaxAhead : rows * perRow));
}

// The index must be below size(); it is not checked. Every call parses the row's text anew, so a
// caller that needs several cells should keep the result.
TableRow TableRows::Row(size_t i) const {
  // Skips the comma after the previous row: with the ends 8 and 17, row 1 starts at 9 and is 8
  // characters long.
  const size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
  auto v = global::ParseJson(std::string_view(text_).substr(begin, ends_[i] - begin));
  if (!v || !v->is_object()) return {};
  return std::move(v->get_object());
}

// The null-when-empty setting survives, since it belongs to the engine's answer format and not to
// the rows.
void TableRows::Clear() {
  text_.clear();
  ends_.clear();
}

// Works like TableRows::Add but keeps no offsets, as single fields are never read back. A written
// record is never empty text, so a non-empty row means that a comma is due.
global::Status TableComposition::AddField(const TableField& f) {
  if (!fieldRow_) fieldRow_.emplace();
  const size_t mark = fieldRow_->size();
  if (!fieldRow_->empty()) fieldRow_->push_back(',');
  if (auto st = global::AppendRecord(*fieldRow_, f); !st) {
    fieldRow_->resize(mark);
    return st;
  }
  return {};
}

// Header rows come first and the field row last: one header row ["a"] and two fields give
// [["a"],[{...},{...}]]. On an error out keeps what was already appended, so the caller must not
// use it.
global::Status TableComposition::Write(std::string& out) const {
  out.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    if (auto st = global::JsonKind<boost::json::array>::Write(out, rows[i]); !st) return st;
  }
  // Tests whether the row was opened, not whether it has fields: an opened row without fields is
  // written as [].
  if (fieldRow_) {
    if (!rows.empty()) out.push_back(',');
    out.push_back('[');
    out += *fieldRow_;
    out.push_back(']');
  }
  out.push_back(']');
  return {};
}

global::Result<Table> DecodeTable(std::string_view body) { return global::DecodeRecord<Table>(body); }

global::Status AppendTable(std::string& out, const Table& table) { return global::AppendRecord(out, table); }

}  // namespace tarvik::common

namespace tarvik::global {

// Decodes into a separate vector first, so a value of the wrong kind leaves rows as they were. On
// success the posted rows replace the earlier ones instead of joining them.
bool JsonKind<common::TableRows>::Read(const boost::json::value& v, common::TableRows& rows, JsonReadState& st) {
  std::vector<common::TableRow> read;
  if (!JsonKind<std::vector<common::TableRow>>::Read(v, read, st)) return false;
  rows.Clear();
  for (const auto& row : read) (void)rows.Add(row);  // parsed JSON holds nothing Add refuses
  return true;
}

Status JsonKind<common::TableRows>::Write(std::string& out, const common::TableRows& rows) {
  // Both conditions are needed: without the setting an empty list falls through and is written as
  // [].
  if (rows.empty() && rows.NullWhenEmpty()) {
    out += "null";
    return {};
  }
  out.push_back('[');
  out += rows.Json();
  out.push_back(']');
  return {};
}

}  // namespace tarvik::global
