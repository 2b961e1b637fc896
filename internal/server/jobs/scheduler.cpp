/*
 * Runs the jobs kept in the table jobs of one database. Periodic rows become cron entries kept by
 * row id, attached when the cron starts or when a job is added; due one-time rows are read at each
 * tick of a checking thread, claimed by a delete and then run. Both kinds find their function by
 * the job's name and ask for the lead at each firing or tick, so a server can attach jobs without
 * leading. mu_ guards the registry, cemu_ the cron entries, and checkMu_ the starting and stopping
 * of the checking thread.
 */
#include "internal/server/jobs/scheduler.h"

#include <date/tz.h>

#include "internal/server/dbpg/conn.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::jobs {
namespace {

using namespace std::chrono;

std::string NoFunction(int64_t id, std::string_view name) {
  return "для задания #" + std::to_string(id) + " не смог найти функцию " + gofmt::Quote(name);
}

// RFC 3339 to the second in the zone: "2024-03-30T02:30:00+01:00", "Z" for a zero offset.
std::string Rfc3339(cron::Instant t, const date::time_zone* zone) {
  auto at = floor<seconds>(t);
  // The shifted time is formatted as if it were UTC, so the offset has to be appended by hand:
  // 01:30:00 UTC with an offset of 3600 s prints 02:30:00 and then "+01:00".
  auto offset = zone->get_info(at).offset;
  std::string text = date::format("%Y-%m-%dT%H:%M:%S", at + offset);
  if (offset == seconds{0}) return text + "Z";
  // The sign is split off first so that the division and remainder work on a positive number:
  // -12600 s gives 210 minutes, hence "-03:30".
  auto minutes = duration_cast<std::chrono::minutes>(offset < seconds{0} ? -offset : offset).count();
  char zoneText[8];
  std::snprintf(zoneText, sizeof zoneText, "%c%02d:%02d", offset < seconds{0} ? '-' : '+', int(minutes / 60),
                int(minutes % 60));
  return text + zoneText;
}

}  // namespace

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr, because AttachPeriodicJob hands weak_from_this to the cron and an unowned
// scheduler's firings would do nothing.
std::shared_ptr<Scheduler> Scheduler::NewScheduller(const common::IProgram& prog, std::string databaseId,
                                                    std::shared_ptr<const JobFunctions> functions,
                                                    std::shared_ptr<cron::Clock> clock, const date::time_zone* zone) {
  return std::shared_ptr<Scheduler>(
      new Scheduler(prog, std::move(databaseId), std::move(functions), std::move(clock), zone));
}

// Members are initialised in the order the class declares them: the cron copies clock before
// clock_ takes it, and leader_ comes last because it moves databaseId away. A null registry
// becomes an empty one and a null zone the local zone.
Scheduler::Scheduler(const common::IProgram& prog, std::string databaseId,
                     std::shared_ptr<const JobFunctions> functions, std::shared_ptr<cron::Clock> clock,
                     const date::time_zone* zone)
    : crono_(std::make_unique<cron::Cron>(clock)),
      prog_(prog),
      logger_(prog.StructuredLogger().With("category", "scheduler")),
      databaseId_(databaseId),
      functions_(functions ? std::move(functions) : std::make_shared<const JobFunctions>()),
      clock_(std::move(clock)),
      zone_(zone ? zone : cron::LocalZone()),
      leader_(std::move(databaseId), dbpg::kSchedulerLeaderKey) {}

Scheduler::~Scheduler() {
  // The cron goes first, so it starts no more firings while the rest is taken down. The checking
  // thread works through a raw this and must be joined before the members go; the id test is there
  // because a thread cannot join itself.
  crono_.reset();
  checkStop_.request_stop();
  if (checker_.joinable()) {
    if (checker_.get_id() == std::this_thread::get_id())
      checker_.detach();
    else
      checker_.join();
  }
}

dbpg::TimePoint Scheduler::Local(cron::Instant t) const {
  auto at = floor<microseconds>(t);
  // The offset is the one in force at t itself, not now, so a summer instant scheduled in winter
  // carries the summer offset.
  return dbpg::TimePoint{at, static_cast<int32_t>(zone_->get_info(floor<seconds>(t)).offset.count())};
}

global::Expected<dbpg::Conn> Scheduler::Connect() {
  auto c = dbpg::NewConnection({}, databaseId_);
  if (!c) logger_.Error(c.error().Message());
  return c;
}

global::Status Scheduler::Run(dbpg::Conn& c, dbpg::QueryType type) {
  auto st = c.Exec(type);
  if (!st) logger_.Error(st.error().Message());
  return st;
}

// Returns a copy, so the caller runs the function without holding mu_. A periodic job keeps the
// copy taken when it was attached; a one-time job looks its function up at each run and so sees a
// later AddJobFunc.
std::optional<JobFn> Scheduler::Function(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = functions_->find(name);
  if (it == functions_->end()) return std::nullopt;
  return it->second;
}

void Scheduler::AddJobFunc(const std::string& name, JobFn fn) {
  // The lock spans both the copy and the swap; otherwise two concurrent adds could start from the
  // same map and one entry would be lost.
  std::unique_lock lock(mu_);
  auto copy = std::make_shared<JobFunctions>(*functions_);
  (*copy)[name] = std::move(fn);
  functions_ = std::move(copy);
}

bool Scheduler::Leads(const std::string& skipped) {
  // An error counts as not leading, so nothing runs while the lead is unknown. The argument opens
  // the debug line, as in "one-time jobs not checked: another server leads the jobs of this
  // database".
  auto lead = leader_.Lead();
  if (!lead) {
    logger_.Error(lead.error().Message());
    return false;
  }
  if (!*lead) logger_.Debug(skipped + ": another server leads the jobs of this database");
  return *lead;
}

void Scheduler::StartCron() {
  // The result is ignored on purpose: jobs are attached either way, and since each firing asks
  // again, a server that gains the lead later needs no new attach.
  Leads("jobs attached, not run");
  attachPeriodicJobs();
  crono_->Start();
}

std::shared_future<void> Scheduler::StopCron() {
  // The order matters: the cron stops firing, then the checking thread is joined so that it can
  // add no more one-time runs, and only then is the group closed. The lead is given up last, once
  // neither source can start a job.
  auto firings = crono_->Stop();
  {
    std::lock_guard lock(checkMu_);
    checkStop_.request_stop();
    // The join waits for a check in progress. The id test covers a call from a job that execute
    // ran on the checking thread itself.
    if (checker_.joinable() && checker_.get_id() != std::this_thread::get_id()) checker_.join();
  }
  // One handle for both kinds of run: the one-time group also waits for the cron's firings.
  oneTimeRuns_.Go([firings] { firings.wait(); });
  auto ended = oneTimeRuns_.Close();
  leader_.Release();
  return ended;
}

void Scheduler::CheckOTJobs(std::stop_token stop, std::chrono::milliseconds period) {
  std::lock_guard lock(checkMu_);
  // The check can be started once per scheduler: a second call finds the thread joinable, and a
  // call after StopCron finds the stop already requested.
  if (checker_.joinable() || checkStop_.stop_requested()) return;
  checker_ = std::thread([this, stop = std::move(stop), period] {
    // Ties the caller's token to checkStop_, so the loop watches one token for both ways of
    // stopping.
    std::stop_callback forward(stop, [this] { checkStop_.request_stop(); });
    auto token = checkStop_.get_token();
    auto next = clock_->Now() + period;
    while (!token.stop_requested()) {
      clock_->SleepUntil(next, token);
      if (token.stop_requested()) break;
      auto now = clock_->Now();
      // The sleep may end before the tick is due; the loop then sleeps again towards the same
      // next.
      if (now < next) continue;
      CheckOnce();
      // Missed ticks are not made up.
      next += period;
      // Keeps the original rhythm: with a period of 60 s, a tick due at 60 that ends at 200 moves
      // next through 120 and 180 to 240. The period must be positive, or this loop would not end.
      for (now = clock_->Now(); next <= now;) next += period;
    }
  });
}

// A tick reads nothing while maintenance runs or its state is unknown: a one-time job read then
// would be deleted without running. Its rows run at a later tick.
void Scheduler::CheckOnce() {
  if (!Leads("one-time jobs not checked")) return;
  auto state = prog_.GetMaintState({}, databaseId_);
  if (!state) {
    logger_.Debug("one-time jobs not checked: the maintenance state cannot be read: " + state.error().Message());
    return;
  }
  if (state->running) {
    logger_.Debug("one-time jobs not checked: maintenance is running");
    return;
  }
  // The statuses are dropped, so one failed job does not keep the others of this tick from
  // running.
  for (const auto& job : getOTJobs()) execute(job);
}

global::Status Scheduler::attachPeriodicJobs() {
  logger_.Debug("Присоединение периодических заданий");
  std::vector<Job> rows;
  {
    // The rows are copied out and the connection leaves its scope before any job is attached.
    auto c = Connect();
    if (!c) return c.error();
    c->Add("select id, name, payload, cron from jobs where cron != '-' and enabled;");
    if (auto st = Run(*c, dbpg::QueryType::Select); !st) return st;
    for (int i = 1; i <= c->Count; ++i)
      rows.push_back({c->Vli64(i, "id"), c->Vls(i, "name"), c->Vls(i, "payload"), c->Vls(i, "cron")});
  }
  for (const auto& r : rows) AttachPeriodicJob(r.Id, r.Name, r.Payload, r.Cron);
  return {};
}

global::Status Scheduler::AttachPeriodicJob(int64_t id, const std::string& name, const std::string& payload,
                                            const std::string& cron) {
  // The check for the id and the recording of its entry are one step for concurrent attaches.
  std::unique_lock lock(cemu_);
  if (cronEntries_.contains(id)) return {};
  // Function takes mu_ while cemu_ is held, so code holding mu_ must not take cemu_, or the two
  // could deadlock.
  auto fn = Function(name);
  if (!fn) {
    auto message = NoFunction(id, name);
    logger_.Error(message);
    return global::Error(message);
  }
  // Parsed before anything is added, so a bad expression leaves neither a cron entry nor a
  // recorded id.
  auto schedule = cron::Parse(cron, zone_);
  if (!schedule) {
    logger_.Error(schedule.error().Message());
    return schedule.error();
  }
  // The scheduler owns the cron and the cron owns this function; a strong pointer here would be a
  // cycle and the scheduler would never be destroyed. The lock at firing keeps it alive until the
  // job returns.
  std::weak_ptr<Scheduler> weak = weak_from_this();
  auto entry = crono_->Add(std::move(*schedule), [weak, id, fn = std::move(*fn), payload] {
    auto self = weak.lock();
    if (!self || !self->Leads("job #" + std::to_string(id) + " skipped")) return;
    fn(self->prog_, payload, self->databaseId_);
  });
  cronEntries_[id] = entry;
  return {};
}

void Scheduler::DeattachPeriodicJob(int64_t id) {
  std::unique_lock lock(cemu_);
  auto it = cronEntries_.find(id);
  if (it == cronEntries_.end()) return;
  crono_->Remove(it->second);
  // Forgetting the id lets the same job be attached again; the table row is not touched.
  cronEntries_.erase(it);
}

std::vector<int64_t> Scheduler::Attached() const {
  std::shared_lock lock(cemu_);
  std::vector<int64_t> ids;
  for (const auto& [id, entry] : cronEntries_) ids.push_back(id);
  return ids;
}

// A failed connection or query gives an empty list, so the tick runs nothing and the rows stay for
// a later one.
std::vector<Job> Scheduler::getOTJobs() {
  auto c = Connect();
  if (!c) return {};
  c->Add("select id, name, payload, cron from jobs where run_at < :time and cron = '-' and enabled;");
  c->SetParam("time", Local(clock_->Now()));
  if (!Run(*c, dbpg::QueryType::Select)) return {};
  std::vector<Job> jobs;
  for (int i = 1; i <= c->Count; ++i)
    jobs.push_back({c->Vli64(i, "id"), c->Vls(i, "name"), c->Vls(i, "payload"), c->Vls(i, "cron")});
  return jobs;
}

// The row is claimed by its delete: a job runs only where the delete returned it, so a row that
// another check took, or whose delete failed, does not run here.
global::Status Scheduler::execute(const Job& job) {
  // Looked up before the delete, so a job whose name is not registered keeps its row and is tried
  // again at later ticks.
  auto fn = Function(job.Name);
  if (!fn) {
    auto message = NoFunction(job.Id, job.Name);
    logger_.Error(message);
    return global::Error(message);
  }
  {
    auto c = Connect();
    if (!c) return c.error();
    c->Add("delete from jobs where id = :id returning id;");
    c->SetParam("id", job.Id);
    if (auto st = Run(*c, dbpg::QueryType::DeleteReturning); !st) return st;
    // No row came back, so another check has claimed the job; that is not an error.
    if (c->Count == 0) return {};
  }
  // Captures copies and the program by reference, not this, so the run does not depend on the
  // scheduler staying alive, but the program must outlive it.
  auto run = [&prog = prog_, fn = std::move(*fn), payload = job.Payload, db = databaseId_] { fn(prog, payload, db); };
  if (!oneTimeRuns_.Go(run)) run();  // no thread to be had: the claimed row still runs
  return {};
}

// Only stores the row. The job starts at the first check after runAt, on whichever server leads
// then, so it can be late by about one check period.
global::Status Scheduler::ScheduleOTJob(const std::string& name, const std::string& payload, cron::Instant runAt) {
  logger_.Debug("Scheduling one-time job " + gofmt::Quote(name) + " to run at " + Rfc3339(runAt, zone_));
  auto c = Connect();
  if (!c) return c.error();
  c->Add("insert into jobs (name, payload, run_at) VALUES (:name, :payload, :run_at)");
  c->SetParam("name", name);
  c->SetParam("payload", payload);
  c->SetParam("run_at", Local(runAt));
  return Run(*c, dbpg::QueryType::Insert);
}

global::Status Scheduler::SchedulePeriodicJob(const std::string& name, const std::string& payload,
                                              const std::string& cron) {
  logger_.Debug("Scheduling periodic job " + gofmt::Quote(name) + " with cron string " + gofmt::Quote(cron));
  int64_t id = 0;
  {
    auto c = Connect();
    if (!c) return c.error();
    c->Add("insert into jobs (name, payload, run_at, cron) values (:name, :payload, :run_at, :cron) returning id");
    c->SetParam("name", name);
    c->SetParam("payload", payload);
    // Does not make the row due as a one-time job, since getOTJobs takes only rows whose cron is
    // '-'.
    c->SetParam("run_at", Local(clock_->Now()));
    c->SetParam("cron", cron);
    if (auto st = Run(*c, dbpg::QueryType::InsertReturning); !st) return st;
    // The id made by the insert is the key under which the cron entry is recorded, so the insert
    // has to come before the attach.
    id = c->Vli64(1, 1);
  }
  return AttachPeriodicJob(id, name, payload, cron);
}

}  // namespace tarvik::jobs
