#pragma once
// Runs a built program in a directory of its own and collects what it printed.

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::testing {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// args are passed to the shell as written; env is set for the program ("NAME=value ..."), which
// runs as asUser (through runuser) when one is named. TARVIK_LOG_LEVEL and
// TARVIK_CONFIG_PASSPHRASE of the test's own environment do not reach it.
inline ProgramRun RunProgram(const std::string& binary, const std::string& dir, const std::string& args,
                             const std::string& env = "", const std::string& asUser = "") {
  const std::string out = dir + "/.out", err = dir + "/.err";
  const std::string runAs = asUser.empty() ? "" : "runuser -u " + asUser + " -- ";
  const std::string cmd = "cd '" + dir + "' && " + runAs + "env -u TARVIK_LOG_LEVEL -u TARVIK_CONFIG_PASSPHRASE " + env +
                          " '" + binary + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  int rc = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

}  // namespace tarvik::testing
