#pragma once
// Runs the built tarvik-server in a directory of its own and collects what it printed.

#include "tests/support/run_program.h"

namespace tarvik::testing {

using ServerRun = ProgramRun;

// args are passed to the shell as written; env is prepended ("NAME=value ...").
inline ServerRun RunServer(const TempDir& dir, const std::string& args, const std::string& env = "") {
  return RunProgram(TARVIK_SERVER_BIN, dir.Path(), args, env);
}

}  // namespace tarvik::testing
