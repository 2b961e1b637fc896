#pragma once
// Engine v2 of document and service tables: GetTable builds one JSON-valued select entry per
// visible column over the table's row storage, the filter condition of the request and a base
// condition, lets the database function pglobal.get_pseudotreev2 choose the page, the grouping
// rows, the sort and the columns shown, runs the row query and renders the fields, the
// multi-level header, the mode and every cell with its rights and decorations. It never answers
// a request: the caller answers the error (a database message of state P0001 is the user's).
//
// Connections: one call holds four connections of the request's database as one lease (rows,
// checks, main, auxiliary); predicates, lookups and text loads run nested on them. The database
// keeps a current-row context per user and table that the call clears and sets per row; calls
// with the same user, table, client instance and owner are run one after another in this
// process (RowContextLock), so each row's rights are checked against its own row.

#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/table.h"
#include "internal/server/common/table_v2_filters.h"
#include "pkg/global/error.h"

namespace tarvik::common {

inline constexpr std::string_view kOwnerDoc = "doc";
inline constexpr std::string_view kOwnerServ = "serv";

// What a call needs of its request: the database and the request's cancellation.
struct TableCall {
  std::string databaseId;
  std::stop_token stop;
};

// One row of the column query.
struct V2ColumnRow {
  std::string name, idPrmt, attrPrmt, tblPrmt, config, state;
  int64_t type = 0;
  int64_t idPrmtMain = 0;
  int64_t ind = 0;
};

// The row query under construction and what the column loop keeps for the rendering.
struct V2Query {
  std::string kind;
  std::string schema = "p";  // parameter table of the kind
  bool pseudoTreeV2 = false;  // the table's configuration has pseudoTreeV2
  std::string innerSelect = "select orc.id_obj_rlt_cnt id";
  std::string from;
  std::string base;
  std::string order;
  V2Filter filter;
  std::map<std::string, ConfigParam> columns;  // column key to its record
  std::vector<std::string> keys;
  V2TypeMap types;
  std::set<std::string> joinedTables;  // lateral query-table names
  std::set<int64_t> joinedObjects;     // MAIN of the object joins made
};

// The select entry of one built column and what it asks of the table besides.
struct V2ColumnEntry {
  bool build = false;      // the type code builds a column
  bool listed = true;      // false: the "-" rule of a row-object column (menus only)
  bool rowObject = false;  // a row-object link column (14994): menus and the table's state
  std::string clientType;
  std::string entry;       // the select entry without its alias
  bool objectJoin = false; // join object o<MAIN> (on "ind" 1)
};

// The column family: the entry of a column of the row's type code. queryBody is the selection
// query text of a number column with queryselect (already loaded), ownerGrown and userId are
// written into composite entries as parameters.
V2ColumnEntry BuildV2Column(const V2ColumnRow& row, const ConfigParam& rec, const V2Query& q,
                            std::string_view queryBody);
// Appends a built column to the query: the column map, the key list, the select entry, the join.
void AddV2Column(V2Query& q, const V2ColumnRow& row, const ConfigParam& rec, const V2ColumnEntry& e);

// The order text of the plain row query: by sortBy's value, or by the second column.
global::Expected<std::string> V2OrderText(std::string_view sortBy, bool sortDesc);
// The row query without a function head, or the empty one of a manual reload.
std::string V2PlainRowQuery(const V2Query& q);
std::string V2HeadRowQuery(const V2Query& q, std::string_view head, std::string_view tail);
std::string V2EmptyRowQuery(const std::vector<std::string>& keys);

// Fills table: kind "doc" or "serv", cp the table parameter's configuration; all asks for every
// row. extraWhere is ignored (every caller passes an empty text).
global::Status GetTable(std::string_view kind, std::string_view userId, Table& table, std::string_view extraWhere,
                        bool all, const TableCall& call, ConfigParam cp);

}  // namespace tarvik::common
