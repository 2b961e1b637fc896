#pragma once
// The background jobs of a database: the job record, job functions and their registry, and the
// frame every job function runs in (maintenance check, log entry, start and end lines, recovery).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/cron/cron.h"
#include "pkg/global/error.h"
#include "pkg/logging/logging.h"

namespace tarvik::jobs {

// One row of the table jobs as read for a run.
struct Job {
  int64_t Id = 0;
  std::string Name;
  std::string Payload;
  std::string Cron;
};

// A job function: the program, the payload text and the database id. It reports its own failures
// in the log.
using JobFn = std::function<void(const common::IProgram& prog, const std::string& payload, const std::string& databaseId)>;
// Registry name to job function.
using JobFunctions = std::map<std::string, JobFn, std::less<>>;
// jobs.id of an attached periodic job to its cron entry.
using CronEntries = std::map<int64_t, cron::EntryId>;

// How a job function appears in the frame.
struct JobSpec {
  std::string_view logName;   // the "job" field of its lines
  bool tracePayload = false;  // "payload: %s" at trace
  // Runs before the recovery is registered; a null result ends the job (the claim said why in the
  // log), otherwise the result is held until the job ends (a single-run flag's release).
  std::function<std::shared_ptr<void>(const logging::EntryBuilder& log)> claim = {};
};

// The frame: nothing at all while the database is in maintenance or its state cannot be read;
// then the entry {"category": "scheduler", "database", "job"}, the payload at trace when asked,
// the claim, "Start execute", the body, "End execute" on every way out (after the body's
// connections are released) and, for an exception, "Recovered after <what>" at debug.
void RunJob(const common::IProgram& prog, const std::string& databaseId, const JobSpec& spec,
            const std::string& payload, const std::function<void(const logging::EntryBuilder& log)>& body);

// The frame's line for a connection that cannot be taken.
void LogConnectError(const logging::EntryBuilder& log, const global::Error& err);

}  // namespace tarvik::jobs
