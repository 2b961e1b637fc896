#pragma once
// The job scheduler of one database: its periodic jobs (rows of the table jobs with a cron
// expression) on a cron engine, a check for due one-time jobs every period, and each job run as
// the registry's function of its name. Among several servers sharing the database only the one
// holding the database's scheduler lock fires and checks; the others attach and skip.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "internal/server/jobs/job.h"
#include "internal/server/jobs/leader.h"
#include "pkg/cron/cron.h"

namespace tarvik::jobs {

class Scheduler : public std::enable_shared_from_this<Scheduler> {
public:
  // A stopped scheduler over the shared registry; touches no database. Cron expressions without
  // a zone of their own are read in zone.
  static std::shared_ptr<Scheduler> NewScheduller(const common::IProgram& prog, std::string databaseId,
                                                  std::shared_ptr<const JobFunctions> functions,
                                                  std::shared_ptr<cron::Clock> clock = cron::DefaultClock(),
                                                  const date::time_zone* zone = cron::LocalZone());
  // Stops the cron and the check; running jobs are not awaited.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Tries the lead, attaches every enabled periodic job of the table (a failure is only logged),
  // then starts the cron.
  void StartCron();
  // No further firings or checks and the lead given up; the handle completes when the jobs
  // running now (periodic and one-time) have ended.
  std::shared_future<void> StopCron();
  // Starts the check for due one-time jobs, one period after the call and every period after;
  // it ends with stop (or StopCron). Returns at once.
  void CheckOTJobs(std::stop_token stop, std::chrono::milliseconds period);

  // Adds one periodic job to the cron; an id already attached changes nothing.
  global::Status AttachPeriodicJob(int64_t id, const std::string& name, const std::string& payload,
                                   const std::string& cron);
  // Removes the periodic job of that id from the cron, if attached.
  void DeattachPeriodicJob(int64_t id);
  global::Status ScheduleOTJob(const std::string& name, const std::string& payload, cron::Instant runAt);
  global::Status SchedulePeriodicJob(const std::string& name, const std::string& payload, const std::string& cron);
  // Adds or replaces one registry entry of this scheduler (the shared registry is not changed).
  void AddJobFunc(const std::string& name, JobFn fn);

  const std::string& DatabaseId() const { return databaseId_; }
  // The ids of the periodic jobs attached now, ascending.
  std::vector<int64_t> Attached() const;

private:
  Scheduler(const common::IProgram& prog, std::string databaseId, std::shared_ptr<const JobFunctions> functions,
            std::shared_ptr<cron::Clock> clock, const date::time_zone* zone);

  global::Status execute(const Job& job);
  std::vector<Job> getOTJobs();
  global::Status attachPeriodicJobs();

  void CheckOnce();
  // A connection of the database, and a run of its buffer; failures are logged.
  global::Expected<dbpg::Conn> Connect();
  global::Status Run(dbpg::Conn& c, dbpg::QueryType type);
  // Whether this server leads the database now; a failed check is logged, a skip at debug.
  bool Leads(const std::string& skipped);
  std::optional<JobFn> Function(std::string_view name) const;
  dbpg::TimePoint Local(cron::Instant t) const;

  std::unique_ptr<cron::Cron> crono_;
  const common::IProgram& prog_;
  logging::EntryBuilder logger_;
  std::string databaseId_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const JobFunctions> functions_;
  mutable std::shared_mutex cemu_;
  CronEntries cronEntries_;

  std::shared_ptr<cron::Clock> clock_;
  const date::time_zone* zone_;
  Leadership leader_;
  cron::TaskGroup oneTimeRuns_;
  std::mutex checkMu_;
  std::stop_source checkStop_;
  std::thread checker_;
};

}  // namespace tarvik::jobs
