#pragma once
// POST /service/apply-mass-change: one value written into one column of every row of a service
// table that the client's filters select, row by row through "serv V2 SaveParametrs", except the
// rows whose cell in that column is read-only. The database's refusals of single rows are
// answered joined.
//
// Connections: the table engine takes its own while it loads the rows; then one of the request's
// database, never cancelled by the client going, for every save, each its own statement without
// a transaction: rows saved before a refusal or a failure stay saved.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "internal/server/common/hard_filter.h"
#include "internal/server/common/program.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/table_reload.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::serv {

// The one row a save receives: its id and its other cells by their column's parameter id.
struct MassChange_V2_row {
  std::string IdRow;            // "id_row"
  boost::json::object Siblings;  // "siblings": "value_id" when not "", else "value"

  static const global::JsonRecord<MassChange_V2_row>& JsonFields();
};

// The body, and with one row in "id_row" what each save receives. Every key but "filter" and
// "customFilter" is left out when empty; an absent "customFilter" is written as null.
struct MassChange_V2 {
  std::string IdServ;                                              // "id_serv"
  std::string IdCol;                                               // "id_col": the changed column
  std::vector<MassChange_V2_row> IdRow;                            // "id_row": the row being saved
  std::string IdObj;                                               // "id_obj": the service
  std::string IdOrg;                                               // "id_org"
  std::string IdMenu;                                              // "id_menu"
  std::string IdParam;                                             // "id_param": the table
  boost::json::value Value;                                        // "value"
  std::string Filter;                                              // "filter"
  std::optional<std::map<std::string, std::string>> CustomFilter;  // "customFilter"
  std::map<std::string, std::string> ColumnFilter;                 // "columnFilter"
  common::HardFilter HardFilter;                                   // "hardFilter"
  common::ExtendedFilter ExtendedFilter;                           // "extendedFilter"
  std::string UserId;                                              // "userId": always the caller

  static const global::JsonRecord<MassChange_V2>& JsonFields();
};

// The columns of a reloaded table as a mass change reads them: by the fields' own keys.
struct MassChangeColumns {
  std::string columnKey;                        // the changed column's key; empty: no field of it
  std::map<std::string, std::string> idprmt;    // field key to its "idprmt", as it stands

  // Of several fields of the changed parameter, the last.
  static MassChangeColumns Of(const std::vector<common::TableField>& fields, std::string_view idCol);
};

// The row as its save receives it, or none when its cell in the changed column is no object or
// is "readonly" or "_readonly": the text of the "id" cell's "value" (none: the empty text) and
// every other cell of a known column under that column's "idprmt".
std::optional<MassChange_V2_row> RowToSave(const common::TableRow& row, const MassChangeColumns& columns);

// The mass change with the table engine of tables that are not engine v2 given (an empty one:
// such tables are not served here).
void ServeMassChange(httpserver::Context& c, std::string_view databaseId, const doc::TableEngine& serviceEngine);

httpserver::Handler ApplyMassChange(common::IProgram& program);

}  // namespace tarvik::serv
