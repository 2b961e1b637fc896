#pragma once
// The assembly of a service table's statement from the column step's fragments: the row
// condition, the order, the statement itself, and the search, column and hard filters written in
// parallel into the statement, the condition of a table's own text by caption and by column id.
//
// Request values never become SQL text: search and column-filter patterns are bound under
// ":__sf1", ":__sf2", ..., the hard filter's under ":__hf..."; a request key is written with
// dbpg::AppendIdentifier and, for the generated statement, must be a caption of the table.

#include <string>
#include <string_view>

#include "internal/server/common/table.h"
#include "internal/server/dbpg/fill.h"
#include "internal/server/serv/table_query.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

inline constexpr std::string_view kSearchParamPrefix = "__sf";
// The table that is always ordered by its first result column.
inline constexpr int64_t kUnsortedServiceTable = 20000011;

// The rows of the user's table; with orgcheck only those of members the user may see in the
// request's organisation; extra as the caller composed it.
std::string BaseCondition(bool orgcheck, std::string_view extra);

// The order of the rows. A sortBy that names no selected column is cleared.
std::string OrderText(const ServQuery& q, common::Table& t, int64_t tableId);

// The statement over the fragments (the lateral joins appended to the from clause in alias order).
std::string MainStatement(const ServQuery& q, std::string_view baseCondition);

// The three condition texts and the values they bind.
struct TableConditions {
  std::string main;  // the generated statement
  std::string name;  // a table's own text, by caption
  std::string id;    // a table's own text of a tree, by column id
  bool begun = false;
  dbpg::ParamMap params;
};

// Appends the search and the column filters of t, then (after the first-run defaults) its hard
// filter. generated: the statement is the engine's own, so every filter key must be a caption of
// the table ("фильтр по неизвестной колонке таблицы" otherwise).
global::Status AddSearchAndColumnFilters(TableConditions& c, const ServQuery& q, common::Table& t, bool generated);
global::Status AddHardFilter(TableConditions& c, const ServQuery& q, common::Table& t, bool generated);

}  // namespace tarvik::serv
