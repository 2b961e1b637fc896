#pragma once
// Runs the built tarvik-server in a directory of its own and collects what it printed.

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::testing {

struct ServerRun {
  int status = -1;
  std::string out, err;
};

// args are passed to the shell as written; env is prepended ("NAME=value ...").
inline ServerRun RunServer(const TempDir& dir, const std::string& args, const std::string& env = "") {
  const std::string out = dir / ".out", err = dir / ".err";
  const std::string cmd = "cd '" + dir.Path() + "' && env -u TARVIK_LOG_LEVEL -u TARVIK_CONFIG_PASSPHRASE " + env +
                          " " TARVIK_SERVER_BIN " " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  int rc = std::system(cmd.c_str());
  ServerRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

}  // namespace tarvik::testing
