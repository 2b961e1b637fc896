#pragma once
// The command "reset <database id>": ends every user session of that database.

#include <string>

namespace tarvik::commands {

// Logs "OK" on success; returns the process exit status (0, or 1 after logging the error).
int RunReset(const std::string& databaseId);

}  // namespace tarvik::commands
