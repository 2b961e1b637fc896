#pragma once
// Engine v1's assembly: the order of the rows, the row-span columns, the plain, grouped (pseudo
// tree) or limit-0 statement, the search, column and hard filters, and the wrapping of the
// table's own dynamic-filling text. Pure functions of the building state and the answers of the
// statements that feed them (row-span rows, dynamic columns), so golden texts need no server.
//
// Request values reach the statement only as bound parameters: the search and column-filter
// patterns under ":__f1", ":__f2", ..., numbers of number-column filters likewise, the hard
// filter's under ":__hf..."; a column-filter key must name a known column and is written as that
// column's held key; the requested sort column is looked up by id, never written.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/table.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/common/type_asp.h"
#include "internal/server/dbpg/fill.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/doc/v1_columns.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// The placeholder prefix of the search and column-filter values.
inline constexpr std::string_view kFilterParamPrefix = "__f";

// One row of the row-span query: the window expressions of a span column and its result names.
struct RowSpanRow {
  std::string q1;  // position of the row in its span, aliased "rowspan_<id>"
  std::string q2;  // row count of the span, aliased "rowspan_count_<id>"
  bool fOrd = false;
  std::string col1;
  std::string col2;
};

// The table-level dynamic columns: the first cell of each row of the table's
// dynamicFillingColumns text (a quoted identifier), and the rows of its
// dynamicFillingConfigParam text (first cell the caption, second the type code when present).
struct DynamicConfigRow {
  std::string caption;
  int64_t type = common::kTypeText;
  bool hasType = false;
};

// What the statement stage asks beside the building state.
struct V1StatementInputs {
  std::vector<RowSpanRow> spans;
  // Column descriptions for the dynamic-filling statement; asked only when it needs them.
  std::function<global::Expected<std::vector<common::TypeASP>>()> paramDoc;
};

// The statement to run: its text, or the title of the table's own text and the context that
// wraps it; and the values bound with it.
struct V1Statement {
  std::string sql;
  std::string dynamicFilling;
  dbpg::SqlContext ctx;
  dbpg::ParamMap params;
  // The row-span query ran (limit-0 statements skip it).
  bool limit0 = false;
  // The same select for one page, where no row can change what another shows (no row spans, no
  // pseudo tree, no text of the table's own, an order, and no window but the whole-table totals
  // "over (order by 1)", which every row holds alike): the rows of the whole result counted in a
  // last column, kPageTotal, under the same window, and the page cut by ":__page_limit" and
  // ":__page_offset". Empty where a page needs every row.
  std::string pagedSql;
};

// The last column of the paged statement: the rows of the whole result.
inline constexpr std::string_view kPageTotal = "__page_total";

// Table-level dynamic columns: replaces the names list, fills the dynamic-filling list, the
// column-names and tree-select lists from names (each a quoted identifier as the text gives it),
// and marks the table non-editable.
void ApplyTableDynamicColumns(V1Query& q, const std::vector<std::string>& names);
// Stores the configured dynamic columns in the column config map ("dynamic" + number as id);
// their rights come from stateOf(number).
void ApplyDynamicConfigRows(V1Build& b, const std::vector<DynamicConfigRow>& rows,
                            const std::function<common::StateParam(int64_t)>& stateOf);

// The order keys of the plain statement; the table's SortBy and SortDesc tell the client what was
// applied.
std::string OrderText(V1Build& b, common::Table& t);
// Completes the pseudo tree's order list (the default sort first when it has none, then the
// group key).
void CompleteOrderList(V1Build& b);
// The row-span query and its parameters (:id_serv, :idTable).
std::string RowSpanQuery(const V1Build& b);
dbpg::ParamMap RowSpanParams(const V1Build& b);

// Assembles the statement from the building state, the order text and the row spans. Fails for
// a column filter on a key no column has, and when the descriptions it needs fail.
global::Expected<V1Statement> AssembleStatement(V1Build& b, common::Table& t, std::string order,
                                                const V1StatementInputs& in);

// The filters of the request as statement text (appended after the body) and their values.
struct V1Filters {
  std::string text;
  dbpg::ParamMap params;
};
global::Expected<V1Filters> BuildFilters(const V1Build& b, common::Table& t);

}  // namespace tarvik::doc
