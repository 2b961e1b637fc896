#pragma once
// Runs a command of the workbook tests' Python helpers (Debian's /usr/bin/python3 with openpyxl)
// and takes what it prints.

#include <cstdio>
#include <string>

namespace tarvik::testing {

// False when the command cannot start or ends with a failure; out holds what it printed.
inline bool RunCaptured(const std::string& command, std::string& out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return ::pclose(p) == 0;
}

}  // namespace tarvik::testing
