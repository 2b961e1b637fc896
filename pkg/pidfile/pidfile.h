#pragma once
// A pid file that keeps a second process of a program from running on the machine: it names
// the process that took it, in decimal followed by a line end, mode 0600.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::pidfile {

inline constexpr std::string_view kProcessRunning = "process is running";
inline constexpr std::string_view kFileStale = "pidfile exists but process is not running";
inline constexpr std::string_view kFileInvalid = "pidfile has invalid contents";

class PIDFile;
using Option = std::function<void(PIDFile&)>;

// A pid file naming a process that no longer runs is replaced instead of refused.
Option WithOverwriteStale(bool overwrite);

class PIDFile {
public:
  // Takes the file and writes the current process id. The file is held open under an exclusive
  // lock for as long as the record (or a copy) lives, and the lock decides: of processes that
  // start together exactly one gets it, the others are told "process is running". Under the
  // lock, a file naming another running process is "process is running" too; one naming a
  // process that ended is "pidfile exists but process is not running" unless overwrite is set.
  // A link at the path is removed, never followed; invalid contents are replaced.
  global::Status Write() const;
  // Deletes the file (the lock is held until the record goes).
  global::Status Remove() const;

  const std::string& Path() const { return path_; }
  int Pid() const { return pid_; }

private:
  friend global::Expected<PIDFile> NewPIDFile(std::string path, const std::vector<Option>& options);
  friend Option WithOverwriteStale(bool overwrite);
  class Held;
  std::string path_;
  int pid_ = 0;
  bool overwrite_ = false;
  mutable std::shared_ptr<const Held> held_;  // the open, locked file
};

// Takes the pid file at path for the current process.
global::Expected<PIDFile> NewPIDFile(std::string path, const std::vector<Option>& options = {});

// The process id the file names. Links are not followed (they read as missing); a reading
// failure is returned; white space around the number is allowed.
global::Expected<int> Content(const std::string& path);

// True when /proc holds the process.
bool processExists(int pid);

}  // namespace tarvik::pidfile
