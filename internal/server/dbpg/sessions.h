#pragma once
// Ending every login session of one database (the server's "reset" command).

#include <string>

#include "pkg/global/error.h"

namespace tarvik::dbpg {

// Deletes every session family (code_access_token) of the database; the pool is made on first use.
global::Status ResetSessions(const std::string& databaseId);

}  // namespace tarvik::dbpg
