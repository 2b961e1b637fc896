#pragma once
// Engine v1 of document tables: GetTableRows reads a table's descriptors and column rows,
// generates its row statement (columns, order, row spans, groups, sums, filters), runs it and
// fills the Table record. It never answers a request: it returns the error and the caller answers.
//
// Connections: one call holds three connections of the request's database, taken as one lease
// (all or none): the first for the set-up, the column rows, the row spans and the table's own
// column texts, the second for the row statement, the third for everything else (captions,
// rights, join and column texts, checks); lookups, predicates and text loads run nested on them,
// so a call never waits on the pool while it holds connections.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/server/common/table.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// The table a call reads: the document, the table parameter and a row id (handed to the column
// edit check; callers leave it empty).
struct TableOwner {
  std::string docId;
  int64_t tableId = 0;
  std::string rowId;
};

// What a call needs of its request: the database and the request's cancellation.
struct TableRequest {
  std::string databaseId;
  std::stop_token stop;
};

// Fills table for the user; extraWhere is appended to the row condition as it stands (SQL the
// caller composed); all converts every row instead of the requested page.
global::Status GetTableRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                            std::string_view extraWhere, bool all, const TableRequest& request);

struct ValuesOut;
// Every row of the table for an export, each handed to values as it is converted (only its
// values are worked out), the rows read from the database as they arrive; begin gets the table
// with its fields first. The table's items stay empty (see V1Engine::Stream).
global::Status StreamTableRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                               const std::function<global::Status(const common::Table&)>& begin,
                               const ValuesOut& values, const TableRequest& request);

}  // namespace tarvik::doc
