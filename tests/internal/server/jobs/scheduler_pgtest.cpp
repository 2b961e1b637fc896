// The scheduler of one database on a real database, driven by a manual clock: attaching periodic
// rows, the minute check of one-time rows, maintenance, failed deletes, two servers on one
// database, concurrent attaches, overlapping firings, the stop and the job frame.
#include <gmock/gmock.h>

#include <thread>

#include "internal/server/jobs/scheduler.h"
#include "tests/internal/server/jobs/jobs_kit.h"

namespace tarvik::testing {
namespace {

using jobs::JobFunctions;
using jobs::Scheduler;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Starts with the colon because it is appended directly to "job #N skipped" and to "one-time jobs
// not checked".
constexpr const char* kSkippedByPeer = ": another server leads the jobs of this database";

std::shared_ptr<const JobFunctions> Registry(JobFunctions fns) { return std::make_shared<const JobFunctions>(std::move(fns)); }

// Tests move time by hand, and the clock starts at 02:59:00 in Moscow, one minute before the daily
// job is due. Before each Advance a test waits until the expected threads sleep on the clock: one
// for the cron of a scheduler and one more for its check of one-time rows. Advancing earlier could
// move the time before a thread has begun its wait, and its firing would then come later than the
// test expects.
class SchedulerTest : public JobsTest {
protected:
  // A started scheduler of "main" over the probe that checks one-time rows every minute.
  std::shared_ptr<Scheduler> Checking(JobProbe& probe, TestDatabase* db = nullptr) {
    // Leaves two sleepers on the clock, the cron and the check. They end separately: stop_ ends
    // the check, StopCron ends the cron.
    auto s = Scheduler::NewScheduller(*program_, "main", Registry({{"Probe", probe.Fn(db)}}), clock_, Moscow());
    s->StartCron();
    s->CheckOTJobs(stop_.get_token(), 60s);
    return s;
  }
  // Ends the connection that holds the scheduler lock of this test's database, as a restart of
  // the database would. Only this database: pg_locks lists the locks of every database of the
  // cluster, also those of the tests running beside this one.
  void EndLockConnection() {
    // The second argument lets the call wait up to 5000 ms for the connection to end, and it
    // returns true only if it did, so the lock is free when the helper returns. For a lock with
    // two integer keys, pg_locks shows the first in classid and the second in objid. The granted
    // condition leaves out connections that only wait for the lock.
    EXPECT_EQ(db_->Scalar("select pg_terminate_backend(pid, 5000)::text from pg_locks where locktype = 'advisory'"
                          " and database = (select oid from pg_database where datname = current_database())"
                          " and classid::bigint = $1 and objid::bigint = 1 and granted",
                          {std::to_string(dbpg::kAdvisoryKeySpace)}),
              "true");
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kMoscowStart);
  std::stop_source stop_;
};

TEST_F(SchedulerTest, AttachesEnabledPeriodicRowsAndFiresInItsZone) {
  Open("jobs_attach");
  JobProbe probe;
  const int64_t daily = InsertJob("Probe", "daily", "0 3 * * *");
  // Of the five rows only the first can be attached: this one names a function missing from the
  // registry, the next has minute 61, the fourth is disabled, and the last has "-" for its cron
  // text, which marks a one-time row.
  const int64_t unknown = InsertJob("Nope", "", "* * * * *");
  InsertJob("Probe", "", "61 * * * *");
  InsertJob("Probe", "", "0 3 * * *", "", false);
  InsertJob("Probe", "once", "-", MoscowText(kMoscowStart - 1h));

  auto s = Scheduler::NewScheduller(*program_, "main", Registry({{"Probe", probe.Fn()}}), clock_, Moscow());
  EXPECT_TRUE(program_->lines->Entries().empty());  // made, not started: no database touched
  s->StartCron();
  EXPECT_EQ(s->Attached(), std::vector<int64_t>{daily});
  auto errors = MessagesAt(*program_->lines, logging::Level::Error);
  // A row that cannot be attached costs one error line and does not keep the other rows from being
  // attached. The errors come in the order of the rows.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "для задания #" + std::to_string(unknown) + " не смог найти функцию \"Nope\"");
  EXPECT_THAT(errors[1], HasSubstr("(61)"));
  auto first = program_->lines->Entries().front();
  EXPECT_EQ(first.message, "Присоединение периодических заданий");
  EXPECT_EQ(first.level, logging::Level::Debug);
  EXPECT_THAT(FieldValues(first), ElementsAre("scheduler"));

  // 59 seconds bring the clock to 02:59:59, where nothing may run; the one second after that
  // reaches 03:00. The job would not fire at this moment if the cron text were read in UTC.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  clock_->Advance(59s);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  EXPECT_TRUE(probe.Runs().empty());
  clock_->Advance(1s);  // 03:00 in Moscow
  ASSERT_TRUE(probe.WaitRuns(1));
  EXPECT_EQ(probe.Runs(), std::vector<std::string>{"daily"});
  s->StopCron().wait();
  for (const auto& e : program_->lines->Entries()) {
    if (e.message == "Start execute") {
      EXPECT_THAT(FieldValues(e), ElementsAre("scheduler", "main", "Probe"));
    }
  }
  // The due one-time row is among the five, since CheckOTJobs was not called here.
  EXPECT_EQ(db_->Scalar("select count(*) from jobs"), "5");  // periodic rows stay
}

TEST_F(SchedulerTest, AnUnreachableDatabaseStillStartsAnEmptyCron) {
  Open("jobs_down");
  // Works on a copy of the first database's settings; only the id and the port differ, and no
  // connection can be made on that port.
  auto down = config_->Opts().Databases.front();
  down.Id = "down";
  down.Port = 1;
  config_->Opts().Databases.push_back(down);
  auto s = Scheduler::NewScheduller(*program_, "down", Registry({{"Probe", JobProbe().Fn()}}), clock_, Moscow());
  s->StartCron();
  auto lines = program_->lines->Messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Присоединение периодических заданий");
  EXPECT_EQ(MessagesAt(*program_->lines, logging::Level::Error).size(), 2u);  // the lead, the attach
  // Attaching takes the id and the cron text from the caller, so it succeeds although the database
  // cannot be reached.
  EXPECT_TRUE(s->AttachPeriodicJob(1, "Probe", "", "* * * * *"));
  s->StopCron().wait();
}

TEST_F(SchedulerTest, DueOneTimeRowsRunAtTheMinuteCheckAfterTheirRowIsGone) {
  Open("jobs_onetime");
  JobProbe probe;
  const std::string now = MoscowText(kMoscowStart);
  const int64_t due = InsertJob("Probe", "", "-", MoscowText(kMoscowStart - 1s));
  // The payload becomes the row's own id, which lets the run report which row it came from and
  // lets the probe look for that row.
  db_->Exec("update jobs set payload = id::text where id = $1", {std::to_string(due)});
  InsertJob("Probe", "future", "-", MoscowText(kMoscowStart + 1h));
  InsertJob("Probe", "disabled", "-", MoscowText(kMoscowStart - 1s), false);
  const int64_t unknown = InsertJob("Nope", "", "-", MoscowText(kMoscowStart - 1s));

  auto s = Checking(probe, db_.get());
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(59s);  // no check at start, none before the first period
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  EXPECT_TRUE(probe.Runs().empty());
  EXPECT_EQ(db_->Scalar("select count(*) from jobs"), "4");

  clock_->Advance(1s);
  ASSERT_TRUE(probe.WaitRuns(1));
  EXPECT_EQ(probe.Runs(), std::vector<std::string>{std::to_string(due)});
  // The count covers the job's own row only: at this moment the three other rows are still in the
  // table.
  EXPECT_EQ(probe.RowsLeft(), std::vector<std::string>{"0"});  // deleted before the job started
  // Both threads asleep again means that the check has finished, so its log lines can be counted.
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  const std::string noFunction = "для задания #" + std::to_string(unknown) + " не смог найти функцию \"Nope\"";
  EXPECT_EQ(CountOf(*program_->lines, noFunction), 1u);

  clock_->Advance(60s);
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  EXPECT_EQ(CountOf(*program_->lines, noFunction), 2u);  // once a minute, never deleted
  // The row with the unknown function has an empty payload, which is why the joined text ends with
  // a comma.
  EXPECT_EQ(db_->Scalar("select string_agg(payload, ',' order by id) from jobs"), "future,disabled,");
  EXPECT_EQ(probe.Runs().size(), 1u);
  stop_.request_stop();
  s->StopCron().wait();
}

TEST_F(SchedulerTest, MaintenanceKeepsDueRowsAndTheyRunAfterIt) {
  Open("jobs_maint");
  JobProbe probe;
  InsertJob("Probe", "kept", "-", MoscowText(kMoscowStart - 1s));
  auto s = Checking(probe);

  common::MaintState running;
  running.running = true;
  // A state that cannot be read must count as maintenance: in both rounds the due row stays in the
  // table and nothing runs.
  for (global::Expected<common::MaintState> state : {global::Expected<common::MaintState>(running),
                                                     global::Expected<common::MaintState>(global::Error("no state"))}) {
    ASSERT_TRUE(clock_->WaitForSleepers(2));
    // The state is changed only while both threads sleep, so the check that follows sees the new
    // value from its start.
    program_->maint = state;
    clock_->Advance(60s);
    ASSERT_TRUE(clock_->WaitForSleepers(2));
    EXPECT_EQ(db_->Scalar("select count(*) from jobs"), "1");
  }
  EXPECT_TRUE(probe.Runs().empty());

  // A default state means no maintenance; the row that fell due two checks earlier runs at the
  // next one.
  program_->maint = common::MaintState{};
  clock_->Advance(60s);
  ASSERT_TRUE(probe.WaitRuns(1));
  EXPECT_EQ(db_->Scalar("select count(*) from jobs"), "0");
  stop_.request_stop();
  s->StopCron().wait();
}

TEST_F(SchedulerTest, ARefusedDeleteRunsNothingAndIsRetried) {
  Open("jobs_refused");
  JobProbe probe;
  InsertJob("Probe", "retried", "-", MoscowText(kMoscowStart - 1s));
  // Makes the test database refuse deletes from jobs until this row is removed again.
  db_->Exec("insert into test_fail_deletes values ('jobs')");
  auto s = Checking(probe);
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(60s);
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  EXPECT_THAT(MessagesAt(*program_->lines, logging::Level::Error),
              ElementsAre(HasSubstr("delete from jobs refused by the test")));
  // The job starts only after its row is deleted. If it ran despite the refusal, the row left
  // behind would start it again a minute later.
  EXPECT_TRUE(probe.Runs().empty());
  EXPECT_EQ(db_->Scalar("select count(*) from jobs"), "1");

  db_->Exec("delete from test_fail_deletes");
  clock_->Advance(60s);
  ASSERT_TRUE(probe.WaitRuns(1));
  EXPECT_EQ(probe.Runs(), std::vector<std::string>{"retried"});
  stop_.request_stop();
  s->StopCron().wait();
}

TEST_F(SchedulerTest, TwoServersOnOneDatabaseRunEachJobOnceAndTheOtherTakesOver) {
  Open("jobs_leader");
  FakeProgram a(config_, false), b(config_, false);
  // The lowest level is let through so that the lines about skipped work reach both logs.
  for (auto* p : {&a, &b}) p->structured_log.SetLevel(logging::Level::Trace);
  JobProbe pa, pb;
  const int64_t periodic = InsertJob("Probe", "periodic", "* * * * *");
  InsertJob("Probe", "once", "-", MoscowText(kMoscowStart - 1s));
  auto sa = Scheduler::NewScheduller(a, "main", Registry({{"Probe", pa.Fn()}}), clock_, Moscow());
  auto sb = Scheduler::NewScheduller(b, "main", Registry({{"Probe", pb.Fn()}}), clock_, Moscow());
  // The order matters: the first to start takes the lock, so a leads and b is the one that skips.
  sa->StartCron();
  sb->StartCron();
  EXPECT_EQ(sb->Attached(), std::vector<int64_t>{periodic});  // the other attaches all the same
  // Checks at half minutes, firings at whole ones.
  sa->CheckOTJobs(stop_.get_token(), 90s);
  sb->CheckOTJobs(stop_.get_token(), 90s);
  // Four sleepers are two crons and two checks. Counted from the start, periodic firings fall at
  // 60, 120 and 180 seconds and the first check at 90.
  ASSERT_TRUE(clock_->WaitForSleepers(4));

  const std::string skipped = "job #" + std::to_string(periodic) + " skipped" + kSkippedByPeer;
  clock_->Advance(60s);
  ASSERT_TRUE(pa.WaitRuns(1));
  // Waits for b's own decision on this firing, so that an empty list of runs at b means a skip and
  // not a delay.
  ASSERT_TRUE(b.lines->WaitForMessage(skipped));
  ASSERT_TRUE(clock_->WaitForSleepers(4));
  clock_->Advance(30s);
  ASSERT_TRUE(pa.WaitRuns(2));
  ASSERT_TRUE(b.lines->WaitForMessage(std::string("one-time jobs not checked") + kSkippedByPeer));
  EXPECT_EQ(pa.Runs(), (std::vector<std::string>{"periodic", "once"}));
  EXPECT_TRUE(pb.Runs().empty());

  // The leader's lock connection dies: the next firing runs once, on whichever server takes the
  // lock first (the one that lost it seeks it again at once).
  EndLockConnection();
  ASSERT_TRUE(clock_->WaitForSleepers(4));
  clock_->Advance(30s);
  // Either server may get this run, so the sum is polled. The sleep is real time, at most 1000
  // times 10 ms, because the manual clock does not move by itself.
  for (int i = 0; i < 1000 && pa.Runs().size() + pb.Runs().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pa.Runs().size() + pb.Runs().size(), 3u);
  // When the leader stops, the other takes over.
  stop_.request_stop();
  sa->StopCron().wait();
  // Both checks shared stop_ and a's cron has ended, which leaves b's cron as the one sleeper.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  clock_->Advance(60s);
  // With three runs at a, b has none yet and needs one; otherwise a has two, b already has one and
  // must reach two.
  ASSERT_TRUE(pb.WaitRuns(pa.Runs().size() == 3 ? 1 : 2));
  EXPECT_EQ(pa.Runs().size() + pb.Runs().size(), 4u) << "each firing runs once";
  sb->StopCron().wait();
}

// A database restart ends the lock's connection between firings: a lone server takes the lock
// again at once, so the periodic firing and the one-time tick that fall due next both run, once.
TEST_F(SchedulerTest, ALostLockConnectionIsTakenAgainAndTheDueRunsGoAhead) {
  Open("jobs_retake");
  JobProbe probe;
  InsertJob("Probe", "periodic", "* * * * *");
  auto s = Scheduler::NewScheduller(*program_, "main", Registry({{"Probe", probe.Fn()}}), clock_, Moscow());
  s->StartCron();
  s->CheckOTJobs(stop_.get_token(), 90s);
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(60s);
  ASSERT_TRUE(probe.WaitRuns(1));

  // Due at 80 seconds, between the firing at 60 and the check at 90, so the row must wait for that
  // check.
  InsertJob("Probe", "once", "-", MoscowText(kMoscowStart + 80s));
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  // Stops at 85 seconds: the connection ends five seconds before the check. The same is done below
  // at 115 seconds, before the firing at 120.
  clock_->Advance(25s);
  EndLockConnection();
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(5s);  // the one-time tick
  ASSERT_TRUE(probe.WaitRuns(2));

  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(25s);
  EndLockConnection();
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(5s);  // the periodic firing
  ASSERT_TRUE(probe.WaitRuns(3));
  ASSERT_TRUE(clock_->WaitForSleepers(2));
  clock_->Advance(60s);  // the next firing and tick, on the lock taken again
  // At 180 seconds the firing and the check fall due together, but no one-time row is left, so
  // just one run is added.
  ASSERT_TRUE(probe.WaitRuns(4));
  stop_.request_stop();
  s->StopCron().wait();
  EXPECT_EQ(probe.Runs(), (std::vector<std::string>{"periodic", "once", "periodic", "periodic"}));
  for (const auto& m : MessagesAt(*program_->lines, logging::Level::Error)) EXPECT_THAT(m, Not(HasSubstr("is lost")));
}

TEST_F(SchedulerTest, AttachesOnceOverlapsFiringsStopWaitsAndAThrowingJobRecovers) {
  Open("jobs_overlap");
  JobProbe probe;
  // The throwing body goes through RunJob, because it is this frame that catches the exception and
  // logs it.
  auto boom = [](const common::IProgram& prog, const std::string& payload, const std::string& db) {
    jobs::RunJob(prog, db, {"Boom"}, payload, [](const logging::EntryBuilder&) { throw std::runtime_error("boom"); });
  };
  auto s = Scheduler::NewScheduller(*program_, "main", Registry({{"Probe", probe.Fn()}, {"Boom", boom}}), clock_,
                                    Moscow());
  s->StartCron();
  std::vector<std::thread> attaches;
  // Eight threads attach the same id at once; each call succeeds, yet the id is attached only
  // once, as the list below and the single run per minute show.
  for (int i = 0; i < 8; ++i) attaches.emplace_back([&] { EXPECT_TRUE(s->AttachPeriodicJob(7, "Probe", "x", "* * * * *")); });
  for (auto& t : attaches) t.join();
  // Neither the payload "y" nor the yearly cron text is taken over: later runs still come every
  // minute with "x".
  EXPECT_TRUE(s->AttachPeriodicJob(7, "Probe", "y", "0 0 1 1 *"));  // already attached: unchanged
  s->DeattachPeriodicJob(99);
  EXPECT_TRUE(s->AttachPeriodicJob(8, "Boom", "", "* * * * *"));
  EXPECT_EQ(s->Attached(), (std::vector<int64_t>{7, 8}));

  // Holds every run inside the probe until Open, so the first one is still going when the next
  // minute fires.
  probe.Close();
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  clock_->Advance(60s);
  ASSERT_TRUE(probe.WaitRuns(1));
  ASSERT_TRUE(program_->lines->WaitForMessage("Recovered after boom"));
  // With the throwing job detached, the second minute fires the probe alone and the log holds one
  // set of lines for Boom.
  s->DeattachPeriodicJob(8);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  clock_->Advance(60s);
  ASSERT_TRUE(probe.WaitRuns(2));
  EXPECT_EQ(probe.Running(), 2);  // the second firing did not wait for the first

  auto ended = s->StopCron();
  // The future is not ready while the two held runs are inside the probe; it becomes ready once
  // they are let go.
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
  probe.Open();
  ended.wait();
  EXPECT_EQ(probe.Runs(), (std::vector<std::string>{"x", "x"}));
  std::vector<std::string> probeLines, boomLines;
  for (const auto& e : program_->lines->Entries()) {
    auto f = FieldValues(e);
    // Lines about a run carry three fields: the scheduler mark, the database and the job name. The
    // check of the size keeps out lines with fewer fields, such as the one about attaching.
    if (f.size() == 3 && f[2] == "Probe") probeLines.push_back(e.message);
    if (f.size() == 3 && f[2] == "Boom") boomLines.push_back(e.message);
  }
  EXPECT_EQ(probeLines, (std::vector<std::string>{"Start execute", "Start execute", "End execute", "End execute"}));
  // The end line is written even when the body throws, and before the line about the recovery.
  EXPECT_EQ(boomLines, (std::vector<std::string>{"Start execute", "End execute", "Recovered after boom"}));
}

TEST_F(SchedulerTest, SchedulesRowsOfBothKinds) {
  Open("jobs_schedule");
  JobProbe probe;
  auto s = Scheduler::NewScheduller(*program_, "main", Registry({{"Probe", probe.Fn()}}), clock_, Moscow());
  ASSERT_TRUE(s->SchedulePeriodicJob("Probe", "p", "*/5 * * * *"));
  ASSERT_TRUE(s->ScheduleOTJob("Probe", "o", kMoscowStart + 2min));
  EXPECT_FALSE(s->SchedulePeriodicJob("Probe", "bad", "61 * * * *"));
  auto rows = db_->Query("select id::text, name, payload, run_at::text, cron, enabled::text from jobs order by id");
  // The row of the call that returned failure is counted too.
  ASSERT_EQ(rows.size(), 3u);
  // The periodic row gets the clock's present time, 02:59, as run_at; the one-time row gets its
  // own moment, two minutes later, and "-" as its cron text. The ids are generated, so each row is
  // compared with its own.
  EXPECT_EQ(rows[0], (Row{rows[0][0], "Probe", "p", "2024-06-10 02:59:00", "*/5 * * * *", "true"}));
  EXPECT_EQ(rows[1], (Row{rows[1][0], "Probe", "o", "2024-06-10 03:01:00", "-", "true"}));
  EXPECT_EQ(s->Attached(), std::vector<int64_t>{std::stoll(*rows[0][0])});
  EXPECT_THAT(MessagesAt(*program_->lines, logging::Level::Debug),
              ::testing::IsSupersetOf({"Scheduling periodic job \"Probe\" with cron string \"*/5 * * * *\"",
                                       "Scheduling one-time job \"Probe\" to run at 2024-06-10T03:01:00+03:00"}));
}

TEST_F(SchedulerTest, TheFrameDoesNothingInMaintenanceAndLogsThePayloadAtTrace) {
  Open("jobs_frame");
  int bodies = 0;
  auto run = [&](const jobs::JobSpec& spec) {
    jobs::RunJob(*program_, "main", spec, "{\"a\":1}", [&](const logging::EntryBuilder& log) {
      ++bodies;
      jobs::LogConnectError(log, global::Error("refused"));
    });
  };
  common::MaintState running;
  running.running = true;
  program_->maint = running;
  run({"Traced", true});
  program_->maint = global::Error("no state");
  run({"Traced", true});
  // While maintenance runs, or its state cannot be read, the frame neither enters the body nor
  // writes a line.
  EXPECT_EQ(bodies, 0);
  EXPECT_TRUE(program_->lines->Entries().empty());

  program_->maint = common::MaintState{};
  // The third member is asked before the job starts. Returning null stops the frame there, with no
  // payload line, no start line and no call of the body.
  run({"Claimed", false, [](const logging::EntryBuilder& log) -> std::shared_ptr<void> {
         log.Debug("Not started - already running");
         return nullptr;
       }});
  run({"Traced", true});
  EXPECT_EQ(bodies, 1);
  // The payload line appears only for the job whose second member is true, and it comes before the
  // start line.
  EXPECT_EQ(program_->lines->Messages(),
            (std::vector<std::string>{"Not started - already running", "payload: {\"a\":1}", "Start execute",
                                      "Ошибка подключения к базе данных refused", "End execute"}));
  EXPECT_EQ(program_->lines->Entries()[1].level, logging::Level::Trace);
}

}  // namespace
}  // namespace tarvik::testing
