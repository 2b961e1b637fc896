#pragma once
// Reloading every row of a document table that the request's filters let through, by the engine
// the table is configured for, and reading the row ids back: the first steps of the mass change
// and of deleting all rows, each of which answers a failed load with its own texts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/table_rows.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {

// How a caller answers a failed load.
struct ReloadTexts {
  std::string_view v1Failed;  // the message of a failure of the engine that is not v2
  bool withErrors = false;    // a failure that is no message for the user lists the error
};

// The error answer (code 4000) to give.
struct ReloadFailure {
  std::string message;
  std::vector<global::Error> errors;
};

// The engine a table is loaded by when it is not engine v2: fills table for the user with the
// extra condition (SQL the caller composed) and, with all, every row.
using TableEngine = std::function<global::Status(std::string_view userId, common::Table& table,
                                                 std::string_view extraWhere, bool all, const TableRequest& request)>;

// Fills table (IdObj, IdPrmt and the filters set) with every filtered row: engine v2 of kind
// (common::kOwnerDoc, kOwnerServ) when the configuration's versionTable is 2 (a database message
// of state P0001 is answered as it stands, any other failure "Ошибка при загрузке таблицы"),
// other otherwise (its failure texts.v1Failed).
std::optional<ReloadFailure> ReloadAllRowsBy(std::string_view kind, const TableEngine& other, std::string_view userId,
                                             common::Table& table, common::ConfigParam cp, const TableRequest& request,
                                             const ReloadTexts& texts);

// ReloadAllRowsBy for a document table: engine v1 for owner when not v2.
std::optional<ReloadFailure> ReloadAllRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                                           common::ConfigParam cp, const TableRequest& request,
                                           const ReloadTexts& texts);

// The filters of a table's page in a request body that a whole-table operation reads the rows
// with, so that it works on exactly the rows the user sees.
struct ShownFilters {
  common::HardFilter HardFilter;          // "hardFilter"
  common::TextMap ColumnFilter;           // "columnFilter"
  common::ExtendedFilter ExtendedFilter;  // "extendedFilter"

  // Moves the filters into table.
  void MoveTo(common::Table& table);

  static const global::JsonRecord<ShownFilters>& JsonFields();
};

// The request that reloads every row a mass change's body lets through: the object and table ids
// and copies of the body's filters, so that what an engine changes in its request does not reach
// the body the database is given.
template <class Body>
common::Table FilteredTable(const Body& body, std::string idObj, std::string idPrmt) {
  common::Table t;
  t.IdObj = std::move(idObj);
  t.IdPrmt = std::move(idPrmt);
  t.Filter = body.Filter;
  t.CustomFilter = body.CustomFilter;
  t.ColumnFilter = body.ColumnFilter;
  t.HardFilter = body.HardFilter;
  t.ExtendedFilter = body.ExtendedFilter;
  return t;
}

// What the values of a row's "id" cell are: texts, or 64-bit integers (tables stored in "kdo").
enum class RowIdKind { Texts, Integers };

// Appends the ids of the row's "id" cell in the order of its keys: its text values, or its
// integer values in decimal. A row without an "id" object, and values of another kind, add none.
void AppendRowIds(const common::TableRow& row, RowIdKind kind, std::vector<std::string>& ids);

}  // namespace tarvik::doc
