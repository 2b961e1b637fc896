/*
 * Wraps a job's body in the frame its callers rely on: the state check and the claim can end the
 * run before the body starts, and the try block keeps an exception of the body from reaching
 * whoever called RunJob. The job functions pass their work as a lambda and write through the log
 * entry they receive.
 */
#include <exception>
#include <optional>

#include "internal/server/jobs/job.h"

namespace tarvik::jobs {

void RunJob(const common::IProgram& prog, const std::string& databaseId, const JobSpec& spec,
            const std::string& payload, const std::function<void(const logging::EntryBuilder& log)>& body) {
  auto state = prog.GetMaintState({}, databaseId);
  if (!state || state->running) return;

  const auto log = prog.StructuredLogger()
                       .With("category", "scheduler")
                       .With("database", databaseId)
                       .With("job", std::string(spec.logName));
  if (spec.tracePayload) log.Trace("payload: " + payload);
  // Declared at function scope, so the claim is released only on return, after the last log line.
  std::shared_ptr<void> claimed;
  if (spec.claim) {
    claimed = spec.claim(log);
    if (!claimed) return;
  }

  // Holds a copy of the message, since the exception object is gone once its handler ends.
  std::optional<std::string> recovered;
  log.Debug("Start execute");
  try {
    body(log);
  } catch (const std::exception& e) {
    recovered = e.what();
  } catch (...) {
    recovered = "unknown exception";
  }
  log.Debug("End execute");
  if (recovered) log.Debug("Recovered after " + *recovered);
}

void LogConnectError(const logging::EntryBuilder& log, const global::Error& err) {
  log.Error("Ошибка подключения к базе данных " + err.Message());
}

}  // namespace tarvik::jobs
