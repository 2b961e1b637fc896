#pragma once
// The two engines the service table operations read through: the services' own table engine
// (getTable) and the selection-list engine of services (getListAll). The operations take them as
// arguments (TableEngine, ListEngine), so they run with any engine; the route factories bind
// these two.

#include <functional>
#include <string_view>

#include "internal/server/common/selection_list.h"
#include "internal/server/common/table.h"
#include "internal/server/common/table_v2.h"
#include "internal/server/doc/table_reload.h"
#include "pkg/global/error.h"

namespace tarvik::serv {

using common::TableCall;

// Fills the table (IdObj the service, IdPrmt the table parameter, IdOrg, the search and the
// column filters) for the user; all: every row, no paging. Each row's "id" cell is an object
// whose values are the row's id texts. A database message of state P0001 comes back unchanged.
using TableEngine = std::function<global::Status(std::string_view userId, common::Table& table,
                                                 std::string_view extraWhere, bool all, const TableCall& call)>;

// Fills the selection list of the service's parameter; each row's "id" cell is an object
// {"value": the row id, "notselectable": present when the row may not be chosen}.
using ListEngine = std::function<global::Status(std::string_view idServ, std::string_view idPrmt,
                                                std::string_view idOrg, common::SelectionList& list,
                                                std::string_view userId, bool all, const TableCall& call)>;

global::Status getTable(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                        const TableCall& call);
global::Status getListAll(std::string_view idServ, std::string_view idPrmt, std::string_view idOrg,
                          common::SelectionList& list, std::string_view userId, bool all, const TableCall& call);

// getTable as the document operations' table engine takes it (doc::TableEngine).
doc::TableEngine ServiceTableEngine();

}  // namespace tarvik::serv
