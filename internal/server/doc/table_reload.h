#pragma once
// Reloading every row of a document table that the request's filters let through, by the engine
// the table is configured for, and reading the row ids back: the first steps of the mass change
// and of deleting all rows, each of which answers a failed load with its own texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/table.h"
#include "internal/server/doc/table_rows.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {

// How a caller answers a failed load.
struct ReloadTexts {
  std::string_view v1Failed;  // the message of a failure of engine v1
  bool withErrors = false;    // a failure that is no message for the user lists the error
};

// The error answer (code 4000) to give.
struct ReloadFailure {
  std::string message;
  std::vector<global::Error> errors;
};

// Fills table (IdObj, IdPrmt and the filters set) with every filtered row: engine v2 when the
// configuration's versionTable is 2 (a database message of state P0001 is answered as it
// stands, any other failure "Ошибка при загрузке таблицы"), engine v1 for owner otherwise.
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

// What the values of a row's "id" cell are: texts, or 64-bit integers (tables stored in "kdo").
enum class RowIdKind { Texts, Integers };

// Appends the ids of the row's "id" cell in the order of its keys: its text values, or its
// integer values in decimal. A row without an "id" object, and values of another kind, add none.
void AppendRowIds(const common::TableRow& row, RowIdKind kind, std::vector<std::string>& ids);

}  // namespace tarvik::doc
