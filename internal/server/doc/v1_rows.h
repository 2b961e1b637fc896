#pragma once
// Engine v1's rows: the totals and the page of the table, then the rows of the page window, each
// cell from its column's configuration, its JSON object and the per-cell rights and decorations
// the database gives (asked through V1Lookups). A span that begins on a page is completed on it;
// rows continuing a span of the previous page are not repeated at the top of the next.

#include "internal/server/common/table.h"
#include "internal/server/doc/v1_columns.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_lookups.h"
#include "internal/server/doc/v1_result.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// Totals and page number before the mode is decided: TotalRows, a page past the end becomes 1,
// the rows are emptied.
void StartPage(common::Table& t, size_t rows);

// Converts the rows of the page (every row with all) into the table's items, counts the group
// rows of a grouped table. Fails only when a row cannot be written.
global::Status ConvertRows(const V1Result& result, const V1Fields& fields, const V1Build& b, bool all,
                           common::Table& t, V1Lookups& db);

}  // namespace tarvik::doc
