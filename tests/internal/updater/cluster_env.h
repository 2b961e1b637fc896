#pragma once
// What the updater's cluster suites need: sudo as postgres without a password (the test script
// runs as root), clusters of their own named update_9<digits> that are dropped afterwards, and a
// "sudo" first on PATH that logs every call's arguments before it runs the real one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::testing {

// Fails the calling test (never skips) when sudo cannot run tools as postgres unattended.
inline bool PostgresSudoWorks() {
  if (std::system("sudo -n -u postgres true >/dev/null 2>&1") == 0) return true;
  ADD_FAILURE() << "\"sudo -n -u postgres true\" fails: the updater's cluster tests run as root on a machine "
                   "with sudo and postgresql-common (scripts/setup.sh installs them)";
  return false;
}

// "update_9" and random digits: never a name an administrator's cluster carries.
inline std::string TestClusterName() {
  std::random_device rd;
  return "update_9" + std::to_string(std::uniform_int_distribution<unsigned>(100000, 999999)(rd));
}

// Drops the cluster when it exists; used in teardown, so failures are ignored.
inline void DropTestCluster(const std::string& version, const std::string& name) {
  if (name.rfind("update_", 0) != 0) return;  // never anything but the tests' own
  std::system(("sudo -n -u postgres pg_dropcluster --stop " + version + " " + name + " >/dev/null 2>&1").c_str());
}

// A directory holding a "sudo" script that appends "$*" to a log, then runs /usr/bin/sudo; it
// stands first on PATH while this object lives.
class SudoLog {
public:
  SudoLog() {
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    const std::string script = dir_ / "sudo";
    WriteText(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + log() + "'\nexec /usr/bin/sudo \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    ::chmod(dir_.Path().c_str(), 0755);
    ::setenv("PATH", (dir_.Path() + ":" + oldPath_).c_str(), 1);
  }
  ~SudoLog() { ::setenv("PATH", oldPath_.c_str(), 1); }
  SudoLog(const SudoLog&) = delete;
  SudoLog& operator=(const SudoLog&) = delete;

  std::string log() const { return dir_ / "sudo.log"; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Text() const { return ReadText(log()); }

private:
  TempDir dir_;
  std::string oldPath_;
};

}  // namespace tarvik::testing
