#pragma once
// One statement on a pooled connection of a database, for commands that need nothing more
// (the server's "reset" ends every login session with it).

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::dbpg {

// sql: a statement the program composed itself; the pool is made on first use.
global::Status ExecOnce(const std::string& databaseId, std::string_view sql);

}  // namespace tarvik::dbpg
