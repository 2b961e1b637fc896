#pragma once
// One statement on a pooled connection of a database, for callers that need nothing more (the
// server's "reset" ends every login session with it; the maintenance check reads one cell).

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::dbpg {

// sql: a statement the program composed itself; the pool is made on first use.
global::Status ExecOnce(const std::string& databaseId, std::string_view sql);

// Runs sql as a query: the first column of the first row as Vls reads it (NULL as the empty
// text), nothing when there is no row.
global::Expected<std::optional<std::string>> QueryText(std::stop_token stop, std::string_view databaseId,
                                                       std::string_view sql);

}  // namespace tarvik::dbpg
