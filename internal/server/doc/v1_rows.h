#pragma once
// Engine v1's rows: the totals and the page of the table, then the rows of the page window, each
// cell from its column's configuration, its JSON object and the per-cell rights and decorations
// the database gives (asked through V1Lookups). A span that begins on a page is completed on it;
// rows continuing a span of the previous page are not repeated at the top of the next.

#include <functional>

#include "internal/server/common/page_window.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/v1_columns.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_lookups.h"
#include "internal/server/doc/v1_result.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// Totals and page number before the mode is decided.
using common::StartPage;

// What an export takes of the rows: only the cells' values count, so the questions whose answers
// reach nothing else (menus, backgrounds, decorations, rights that choose no value) are not
// asked, and each row goes to row as it is converted instead of into the table's items. A row
// may be converted again before it is final (the rows' questions are asked in rounds): restart
// comes before each conversion of the rows, settled after the last one, whose rows are final.
struct ValuesOut {
  std::function<global::Status(const common::TableRow&)> row;
  std::function<void()> restart;
  std::function<global::Status()> settled;
};

// Converts the rows of the page (every row with all) into the table's items, counts the group
// rows of a grouped table. Fails only when a row cannot be written. With values the rows go
// there and the table's items stay as they are.
global::Status ConvertRows(const V1Result& result, const V1Fields& fields, const V1Build& b, bool all,
                           common::Table& t, V1Lookups& db, const ValuesOut* values = nullptr);

}  // namespace tarvik::doc
