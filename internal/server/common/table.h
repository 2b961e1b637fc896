#pragma once
// The table record that travels between the web client and the server: the client posts it with
// paging, sorting, search and filters; the server answers it filled with column descriptions
// (TableField) and rows. The rows are kept as their JSON text from the moment an engine adds
// them (TableRows), so a page of thousands of cells is never held as one tree.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/hard_filter.h"
#include "internal/server/common/menu.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

// One column of a table, registry or selection list. key, caption, collapsable, label and
// visible are always written; the rest only when not empty.
struct TableField {
  std::string Key;               // "key": "c" and the column's number from 1
  std::string Caption;           // "caption"
  bool Collapsable = false;      // "collapsable"
  std::string Label;             // "label": the caption, with the sum of a summed column
  std::string IdPrmt;            // "idprmt"
  bool Sortable = false;         // "sortable"
  std::string Type;              // "type": the client column type
  TextMap Style;                 // "style"
  std::string Class;             // "class"
  bool MassChange = false;       // "massChange"
  std::string Min;               // "min"
  std::string Max;               // "max"
  std::string Format;            // "format"
  int64_t ExpandDepth = 0;       // "expandDepth"
  std::string InfoDecoding;      // "infodecoding"
  std::string Tooltip;           // "tooltip"
  std::vector<MenuDoc> ColMenu;  // "colMenu"
  bool Vertical = false;         // "vertical"
  bool Visible = false;          // "visible"
  bool Sticky = false;           // "sticky"
  boost::json::value Elems;      // "elems"
  int64_t Rows = 0;              // "rows"
  int64_t MaxRows = 0;           // "maxrows"
  bool SumColumn = false;        // "sumcolumn"
  bool NotReselectable = false;  // "notReselectable"
  bool NotRemovable = false;     // "notRemovable"
  bool ShowCalc = false;         // "showCalc"
  std::string UserActionText;    // "userActionText"

  static const global::JsonRecord<TableField>& JsonFields();
};

// A cell: any JSON value; the engines put an object ("value", "value_id", "readonly", "style",
// ...). A row: column key ("id", "c1", ...) to cell. Both are written with sorted keys.
using TableCell = boost::json::value;
using TableRow = boost::json::object;

// The rows of an answer as JSON text, in the order added. A row is written out when it is
// added, so an engine may build it on a short-lived arena (a boost::json::monotonic_resource
// per row) and drop it at once.
class TableRows {
public:
  // Writes the row (keys sorted at every level); fails, adding nothing, for a value JSON cannot
  // hold (a NaN).
  global::Status Add(const TableRow& row);

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Room for about `rows` more rows as long as those already added (none added: nothing; at
  // most 64 MiB ahead), so a large page is written without growing its text again and again.
  void ReserveLike(size_t rows);
  // Row i decoded again (mass change, export read rows back one at a time).
  TableRow Row(size_t i) const;
  // The rows joined by commas, without the brackets.
  const std::string& Json() const { return text_; }
  void Clear();

  // Engine v2 answers "items": null when it has no rows; the others answer [].
  void SetNullWhenEmpty(bool on) { nullWhenEmpty_ = on; }
  bool NullWhenEmpty() const { return nullWhenEmpty_; }

private:
  bool nullWhenEmpty_ = false;
  std::string text_;
  std::vector<size_t> ends_;
};

// The multi-level header: the header rows (from the database, the configuration or the request),
// then, once an engine has built the fields, one row of them as TableField records. The header
// rows are maps and go out with sorted keys; the field row keeps the record's field order, as
// "fields" does.
class TableComposition {
public:
  std::vector<boost::json::array> rows;

  // Opens the field row (an engine without fields still answers an empty one).
  void StartFields() { fieldRow_.emplace(); }
  // Appends f to the field row (opening it); fails, adding nothing, for a field JSON cannot hold.
  global::Status AddField(const TableField& f);

  bool empty() const { return rows.empty() && !fieldRow_; }
  global::Status Write(std::string& out) const;

private:
  std::optional<std::string> fieldRow_;  // the records joined by commas
};

// A table request and its answer. The members without a key take no part in JSON: the handler
// sets them from the route. Of the answer members, fields, items, the menus and composition are
// read from a request too (the engines append to what came); totals, mode, dependent and
// versionTable are the server's alone.
struct Table {
  std::string IdObj;   // document (or service) id
  std::string IdPrmt;  // table parameter id
  std::string IdOrg;   // organisation of a service table
  std::string Unique;  // unique key of a service table's row set
  std::string NewDoc;
  std::string Caption;  // caption of the table

  std::vector<TableField> Fields;                        // "fields"
  TableRows Rows;                                        // "items"
  std::vector<MenuDoc> ButtonAddMenu;                    // "buttonAddMenu"
  std::vector<MenuDoc> RowMenu;                          // "rowMenu"
  int64_t TotalRows = 0;                                 // "totalRows"
  int64_t TotalGroups = 0;                               // "totalGroups"
  int64_t CurrentPage = 0;                               // "currentPage", from 1
  int64_t PerPage = 0;                                   // "perPage"
  std::string SortBy;                                    // "sortBy"
  bool SortDesc = false;                                 // "sortDesc"
  std::string Filter;                                    // "filter": search text over the whole table
  std::optional<TextMap> CustomFilter;                   // "customFilter": absent differs from {}
  TextMap ColumnFilter;                                  // "columnFilter": search texts by column
  common::HardFilter HardFilter;                         // "hardFilter"
  common::ExtendedFilter ExtendedFilter;                 // "extendedFilter"
  int64_t Mode = 0;                                      // "mode": -1 no row operations
  bool Dependent = false;                                // "dependent"
  TableComposition Composition;                          // "composition": multi-level header rows
  bool FirstRun = false;                                 // "firstRun"
  boost::json::object AutonomousParams;                  // "autonomousParams": bound as :ap_<key>
  std::optional<std::vector<std::string>> HiddenFields;  // "hiddenFields": null when none came
  bool EditTableColumns = false;
  boost::json::array Groups;  // "groups"
  int64_t VersionTable = 1;   // "versionTable": the configuration's, else 1

  static const global::JsonRecord<Table>& JsonFields();
};

// Reads a posted table; the error (a body that is no JSON, a value of the wrong kind) is the
// caller's to answer.
global::Result<Table> DecodeTable(std::string_view body);
// Writes the answer record; the rows go out as they were added.
global::Status AppendTable(std::string& out, const Table& table);

}  // namespace tarvik::common

namespace tarvik::global {

template <>
struct JsonKind<common::TableRows> {
  static bool Read(const boost::json::value& v, common::TableRows& rows, JsonReadState& st);
  static Status Write(std::string& out, const common::TableRows& rows);
  static bool Empty(const common::TableRows& rows) { return rows.empty(); }
};

template <>
struct JsonKind<common::TableComposition> {
  static bool Read(const boost::json::value& v, common::TableComposition& c, JsonReadState& st) {
    return JsonKind<std::vector<boost::json::array>>::Read(v, c.rows, st);
  }
  static Status Write(std::string& out, const common::TableComposition& c) { return c.Write(out); }
  static bool Empty(const common::TableComposition& c) { return c.empty(); }
};

}  // namespace tarvik::global
