#pragma once
// The external report program: found from the setting "paths.report" and run once per report as
// a child process that the caller's coroutine waits for without holding a thread.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::doc {

// The program's path: the setting itself when it holds a "/", else the first absolute directory
// of PATH that holds a file of that name. The file must be a regular file we may execute; an
// error says why not.
global::Expected<std::string> FindReportProgram(std::string_view setting);

struct ReportRunOptions {
  // How long a stopped program has between SIGTERM and SIGKILL.
  std::chrono::milliseconds killAfter{5000};
};

inline constexpr std::string_view kReportRunCancelled = "report program stopped: the request was cancelled";

// Runs program with argv {program, args...} (no shell) in the server's working directory and
// environment: standard input and output /dev/null, standard error the server's, no other
// descriptor of the server, every signal at its default and none blocked, in a process group of
// its own. Waits until it ends: success for exit status 0, else "exit status N" or "signal: ...".
// When stop is requested first, the program's group gets SIGTERM and, killAfter later, SIGKILL;
// the program is reaped and the error is kReportRunCancelled. On a coroutine the start runs on
// the blocking pool and the wait suspends on the child's pidfd.
global::Status RunReportProgram(const std::string& program, const std::vector<std::string>& args,
                                std::stop_token stop, const ReportRunOptions& options = {});

}  // namespace tarvik::doc
