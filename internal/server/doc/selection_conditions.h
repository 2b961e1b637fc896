#pragma once
// The conditions and the order of a selection list: the exclusion of the values a document
// already holds, the free-text search over the search array "id_", the column filters and the
// order by the client's column combined with the source text's sort marker. Everything from
// the request is bound (parameters named "__sl...", which no source text uses) or written as a
// quoted identifier; the held values are read first and bound as one list, so a stored text
// never becomes SQL.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/common/selection_list_ids.h"
#include "internal/server/dbpg/conn.h"

namespace tarvik::doc {

// The condition text (empty or beginning with " where ") and the values it binds.
struct ListConditions {
  std::string text;
  dbpg::ParamMap params;

  // Appends a condition with " where " before the first, " and " before the others.
  void Add(std::string_view condition);
  // A parameter name of its own for one more bound value, and the value bound under it.
  std::string Bind(dbpg::Param value);
};

// One column that names the holder of stored values, compared with its value (cast as given).
struct HolderKey {
  std::string column;
  dbpg::Param value;
  std::string cast;  // "::uuid", or empty
};

// Where the values a list's owner already holds are stored and whose they are.
struct ListHolder {
  std::string singleLinks;       // the table of single links ("id_obj_mem")
  std::vector<HolderKey> keys;   // the holder's columns in singleLinks, in "saveTable" and in orc
  int64_t prmtId = 0;            // the listed parameter
  std::string rowId;             // the row of a cell picker
};

// A document's held values: object_relation_count and orc rows of the document.
ListHolder DocumentHolder(const common::SelectionListIds& ids);

// Exclusion of the held values (nothing with "reselection"): E1 for a single-link storage
// column without "unique", E2 with "unique" over "saveTable", E3 for another storage column
// with "unique". Its queries run on aux; their failures leave the exclusion out.
void AddExclusion(ListConditions& where, dbpg::Conn& aux, const common::ConfigParam& config,
                  const ListHolder& holder);

// The free-text search over the search array.
void AddSearch(ListConditions& where, std::string_view filter);

// The type of a result column by its name ("numeric", "date", "jsonb", other or empty).
using ColumnTypeByName = std::function<std::string(std::string_view name)>;

// One condition per column filter. typeOf answers the column's type; without it (or for an
// empty answer) every column is compared as text, except "=пусто", which asks it too when
// emptyTest is given.
void AddColumnFilters(ListConditions& where, const common::TextMap& filters, const ColumnTypeByName& typeOf,
                      const ColumnTypeByName& emptyTest);

// The type and the name of the result column at a 1-based position of the statement.
struct TypedColumn {
  std::string type;
  std::string name;
};
using ColumnAt = std::function<TypedColumn(int64_t position)>;

// The order text by the client's sort column and the source's sort marker (sort.TypeSort "ls"
// or "fs"); columnAt answers a column's type (none: ordered by position).
std::string ListOrder(std::string_view sortBy, bool sortDesc, const dbpg::QuerySort& sort, const ColumnAt& columnAt);

// The type texts of a source title, run on meta; a failure or no row gives no type.
std::string AskColumnType(dbpg::Conn& meta, std::string_view title, std::string_view column);
TypedColumn AskColumnAt(dbpg::Conn& meta, std::string_view title, int64_t position);

}  // namespace tarvik::doc
