#pragma once
// The generated statement of a service table under construction: the fragments, lookup maps and
// sort positions that the column step writes for each column row of "getTableRowsService"
// (table_columns.cpp, table_links.cpp), and what the step asks of the database (TableLookups), so
// that the statement's text is worked out over plain inputs in tests and benchmarks.
//
// Captions come from the database's configuration; each is written as a quoted identifier with
// its inner double quotes doubled (doc::HeldKey/QuoteKey), and the maps hold it as it came.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/table.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

// A column record as a lookup map keeps it: a copy as it stood when it was written.
using ColumnSnapshot = std::shared_ptr<const common::ConfigParam>;

// One row of "getTableRowsService": a column parameter of the table.
struct ServColumnRow {
  std::string state;   // JSON of the user's rights on the column
  std::string config;  // the column's configuration JSON
  std::string attr;    // the storage column of object_relation_count_service
  std::string tbl;     // the storage table
  int64_t type = 0;    // the type code
  std::string id;      // the parameter id as text
  std::string name;
};

// A column of the dynamic-column text of a column: its caption and its dynamic id.
struct DynamicColumn {
  std::string name;
  std::string id;
};

// The ids of one call that the column step writes or binds.
struct ServIds {
  std::string userId;
  std::string servId;  // decimal text as received
  std::string tableId;
  std::string orgId;
  std::string servObj;  // the service's object (applied_system.id_obj)
  int64_t serv = 0;
  int64_t table = 0;
};

// What the column step asks of the database.
class TableLookups {
public:
  virtual ~TableLookups() = default;
  // The user's rights on the column at the service stage; all false when they fail.
  virtual common::StateParam StateKDO(int64_t columnId) = 0;
  // The caption through the record's columnName text, else defaultCaption.
  virtual std::string ColumnName(const common::ConfigParam& c, std::string_view defaultCaption) = 0;
  // The columns the dynamic-column text title yields for the column; a failure is an error.
  virtual global::Expected<std::vector<DynamicColumn>> DynamicColumns(std::string_view title, int64_t columnId) = 0;
  // Whether the add button whose check function is check is offered.
  virtual bool Check(std::string_view check) = 0;
  // The named text of a lateral join, loaded with a context of the user only.
  virtual std::string JoinText(std::string_view title) = 0;
  // The stored body of a named text with its comments removed.
  virtual global::Expected<std::string> Body(std::string_view title) = 0;
};

// One sort position: the caption that the row carrying the "sort" selects first (its first face,
// part or dynamic column; a row that selects nothing records none) and its direction (empty: the
// database's ascending default). Positions order the rows ascending, gaps skipped.
struct SortPosition {
  std::string caption;
  std::string direction;
};

// A selected column: its caption (a result column) and its column key.
struct SelectedColumn {
  std::string caption;
  std::string key;
};

struct ServQuery {
  std::string innerSelect = "select orc.id_obj_rlt_cnt id";
  std::string from = " from object_relation_count_service orc ";
  // The lists below are joined with ", " in the statement, the column ids with ",".
  std::map<std::string, std::string> laterals;     // shared lateral joins: alias to join text
  std::vector<std::string> middle;                 // the middle select list (quoted captions)
  std::vector<std::string> outer;                  // the outer select list (captions or sum expressions)
  std::vector<std::string> search;                 // the search array list (display texts)
  std::vector<std::string> ids;                    // the column id list (quoted ids)
  std::vector<std::string> filters;                // the filter expression list (by id)
  std::vector<std::string> keys;                   // the column key list
  std::map<std::string, ColumnSnapshot> captions;  // caption map
  std::map<std::string, ColumnSnapshot> byKey;     // column key map
  std::map<std::string, std::string> captionKey;   // caption to column key
  std::map<int64_t, SortPosition> sorts;
  std::string defaultSort;  // the last row-object column's "sort"
  // Every selected column in select order (a face, a range part, a dynamic column).
  std::vector<SelectedColumn> selected;

  ColumnSnapshot Snapshot(const common::ConfigParam& c) const { return std::make_shared<const common::ConfigParam>(c); }
  const SelectedColumn* SelectedByKey(std::string_view key) const;
  bool IsSelected(std::string_view caption) const;
};

// The column step over every row, in order (numbers from 1); writes q and the table's caption and
// add buttons. Fails only where a statement of the step itself fails.
global::Status RunServColumns(const std::vector<ServColumnRow>& rows, const ServIds& ids, ServQuery& q,
                              common::Table& table, TableLookups& db);

// A caption as a quoted identifier.
std::string Quoted(std::string_view caption);
// <qc>->>'value'
std::string ValueSearch(std::string_view caption);
// <qi>->>(case when <qi>?'filter' then 'filter' else 'value' end)
std::string FilterExpression(std::string_view name);
// The running total of a summed column under its caption.
std::string SumExpression(std::string_view caption);

}  // namespace tarvik::serv
