// The channels that start work: all six listened to, the two value saves with their locks, the
// scheduler changes, and the exchange and stored-procedure runs a notification starts.
#include "internal/server/listens/job_channels.h"

#include <gmock/gmock.h>

#include <thread>

#include "internal/server/jobs/scheduler.h"
#include "internal/server/listens/listens.h"
#include "tests/internal/server/listens/listen_program.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kObj = "5a0e0000-0000-4000-8000-00000000f001";
constexpr const char* kServ = "4711";  // service ids are numbers
constexpr const char* kUser = "5a0e0000-0000-4000-8000-00000000f003";

// Most tests call the handlers directly and read the order of database calls from test_calls; only
// the last one goes through real notifications.
class JobChannels : public ListenSuite {
protected:
  void SetUp() override {
    ListenSuite::SetUp();
    // Calls, scripts and the four parameters are removed first, so that rows left by an earlier
    // test neither clash with the inserts nor show up in the recorded order. Of each pair, 901 and
    // 911 ask for a lock, while 902 and 912 have an empty config.
    db_->Exec("delete from test_calls");
    db_->Exec("delete from test_script");
    db_->Exec("delete from parameter where id_prmt in (901, 902)");
    db_->Exec("delete from p_serv where id_prmt in (911, 912)");
    db_->Exec(R"(insert into parameter (id_prmt, config) values (901, '{"oneClick":{"lock":true}}'), (902, '{}'))");
    db_->Exec(R"(insert into p_serv (id_prmt, config) values (911, '{"oneClick":{"lock":true}}'), (912, '{}'))");
  }
  // The recorded calls of these functions in their order.
  std::vector<std::string> Order(const std::vector<std::string>& fns) {
    std::vector<std::string> out;
    // Sorted by id, which gives the order of the calls; functions not named in fns are skipped, so
    // unrelated calls do not matter.
    for (auto& row : db_->Query("select fn from test_calls order by id"))
      if (std::find(fns.begin(), fns.end(), *row[0]) != fns.end()) out.push_back(*row[0]);
    return out;
  }
  static std::string DocSave(int prmt) {
    return std::string(R"({"id_obj":")") + kObj + R"(","id_param":")" + std::to_string(prmt) + R"(","value":"v","userId":")" + kUser + R"("})";
  }
  static std::string ServSave(int prmt) {
    return std::string(R"({"id_serv":")") + kServ + R"(","id_param":")" + std::to_string(prmt) + R"(","value":"v","userId":")" + kUser + R"("})";
  }
  bool HasLine(const std::string& line) {
    auto lines = program_->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(JobChannels, DocumentValuesAreSavedUnderTheirLock) {
  const std::vector<std::string> fns = {"param_lock", "doc SaveParametr", "param_unlock"};
  // Parameter 902 asks for no lock, so the save stands alone.
  listens::SaveParamNotified(*program_, "main", DocSave(902));
  EXPECT_THAT(Order(fns), ElementsAre("doc SaveParametr"));

  db_->Exec("delete from test_calls");
  // The save fails between lock and unlock. The unlock must run all the same, or the parameter
  // would stay locked.
  db_->ScriptRaise("doc SaveParametr", "сохранение запрещено");
  listens::SaveParamNotified(*program_, "main", DocSave(901));
  EXPECT_THAT(Order(fns), ElementsAre("param_lock", "doc SaveParametr", "param_unlock"));
  EXPECT_EQ(db_->Scalar("select args ->> 'value' from test_calls where fn = 'doc SaveParametr'"), "v");

  // A failed lock: no save and no unlock.
  db_->Exec("delete from test_calls");
  db_->ScriptRaise("param_lock", "занято");
  listens::SaveParamNotified(*program_, "main", DocSave(901));
  EXPECT_THAT(Order(fns), ElementsAre("param_lock"));
  EXPECT_THAT(program_->Lines().back(), ::testing::StartsWith("error param_lock error "));

  // A payload that cannot be decoded ends in a log line; nothing is thrown to the caller.
  listens::SaveParamNotified(*program_, "main", "not json");
  EXPECT_THAT(program_->Lines().back(), ::testing::StartsWith("error Unmarshall Error "));
}

TEST_F(JobChannels, ServiceValuesUnlockAlsoAfterAFailedLock) {
  const std::vector<std::string> fns = {"param_lock_service", "pserv.save", "param_unlock_service"};
  listens::SaveParamServiceNotified(*program_, "main", ServSave(911));
  EXPECT_THAT(Order(fns), ElementsAre("param_lock_service", "pserv.save", "param_unlock_service"));
  EXPECT_EQ(db_->Scalar("select args ->> 'id_serv' from test_calls where fn = 'pserv.save'"), kServ);

  db_->Exec("delete from test_calls");
  // The save is skipped after a failed lock, as for documents, but here the unlock is still
  // called. The two handlers differ in this, so one list of expected calls cannot serve for both.
  db_->ScriptRaise("param_lock_service", "занято");
  listens::SaveParamServiceNotified(*program_, "main", ServSave(911));
  EXPECT_THAT(Order(fns), ElementsAre("param_lock_service", "param_unlock_service"));
  EXPECT_THAT(program_->Lines().back(), ::testing::StartsWith("error param_lock_service error "));

  db_->Exec("delete from test_calls");
  listens::SaveParamServiceNotified(*program_, "main", ServSave(912));
  EXPECT_THAT(Order(fns), ElementsAre("pserv.save"));
}

TEST_F(JobChannels, SchedulerChangesAttachAndDetach) {
  // No scheduler is registered for "x", so the change is reported and dropped.
  listens::SchedulerChangeNotified(*program_, "x", R"({"cmd":"add","id":1,"name":"CleanFS","cron":"0 3 * * *"})");
  EXPECT_EQ(program_->Lines().back(), R"(error Не найден планировщик заданий для базы "x")");

  int runs = 0;
  // The only job name this scheduler knows; adding "Nope" below fails because of that.
  jobs::JobFunctions fns{{"Probe", [&](const common::IProgram&, const std::string&, const std::string&) { ++runs; }}};
  auto s = jobs::Scheduler::NewScheduller(*program_, "main", std::make_shared<const jobs::JobFunctions>(fns));
  program_->Schedulers().Set("main", s);
  listens::SchedulerChangeNotified(*program_, "main", R"({"cmd":"add","id":5,"name":"Probe","cron":"0 3 * * *"})");
  // Id 5 is already attached. This second add, with a cron expression that cannot be parsed, must
  // neither remove the existing entry nor add another.
  listens::SchedulerChangeNotified(*program_, "main", R"({"cmd":"add","id":5,"name":"Probe","cron":"bad"})");
  EXPECT_EQ(s->Attached(), std::vector<int64_t>{5});  // attached once
  listens::SchedulerChangeNotified(*program_, "main", R"({"cmd":"remove","id":5})");
  EXPECT_TRUE(s->Attached().empty());
  listens::SchedulerChangeNotified(*program_, "main", R"({"cmd":"add","id":6,"name":"Nope","cron":"0 3 * * *"})");
  EXPECT_THAT(program_->Lines().back(), ::testing::StartsWith("error Возникла ошибка при добавлении задания для планировщика: "));
  // The id is a string where a number is expected, so decoding fails before any scheduler is
  // touched.
  listens::SchedulerChangeNotified(*program_, "main", R"({"cmd":"add","id":"7"})");
  EXPECT_THAT(program_->Lines().back(), ::testing::StartsWith("error Error notification payload unmarshal: "));
  // Unregistered before the test returns, because the Probe function refers to a local variable
  // that ends with it.
  program_->Schedulers().Set("main", nullptr);
}

TEST_F(JobChannels, AllSixChannelsAreListenedToAndTheJobsRunOnNotification) {
  std::stop_source stop;
  auto join = listens::StartAll(stop.get_token(), *program_, pool_, "main");
  // Looks for a session whose latest statement is the listen command of this channel, trying 1000
  // times 10 ms apart, about 10 seconds. PostgreSQL delivers a notification only to sessions
  // already listening, so sending before this succeeds could lose it.
  auto listening = [&](const std::string& channel) {
    for (int i = 0; i < 1000; ++i) {
      if (db_->Scalar("select count(*) from pg_stat_activity where datname = current_database() and query = $1",
                      {"listen \"" + channel + "\""}) == "1")
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  for (const char* ch : {"notification_document_flow", "notification_exchange_external", "notification_scheduler_changes",
                         "exec_proc", "exec_saveparam", "exec_saveparam_service"})
    EXPECT_TRUE(listening(ch)) << ch;

  // A stored procedure, and a value save, on notification.
  db_->Exec("select pg_notify('exec_proc', $1)", {R"({"funcName":"pglobal.test_job_proc"})"});
  db_->Exec("select pg_notify('exec_saveparam', $1)", {DocSave(902)});
  // The handlers work on other threads, so this polls until both calls are recorded or the tries
  // run out. The checks after it then demand exactly one call each.
  for (int i = 0; i < 1000 && (db_->Calls("pglobal.test_job_proc").empty() || db_->Calls("doc SaveParametr").empty()); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(db_->Calls("pglobal.test_job_proc").size(), 1u);
  EXPECT_EQ(db_->Calls("doc SaveParametr").size(), 1u);

  // In maintenance the stored procedure does not run; the next one, after it, does.
  program_->Fake().maint = common::MaintState{.msg = "m", .running = true, .should_start = ""};
  db_->Exec("select pg_notify('exec_proc', $1)", {R"({"funcName":"pglobal.test_job_proc"})"});
  // That something does not happen cannot be polled for, so this waits 50 times 10 ms, half a
  // second, to let the notification be handled while maintenance is still on.
  for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(10ms);
  program_->Fake().maint = common::MaintState{};
  // A different function, so that its call can be waited for. Once it has run, the count of 1 for
  // the first function shows that the notification sent during maintenance was dropped and not run
  // later.
  db_->Exec("select pg_notify('exec_proc', $1)", {R"({"funcName":"public.test_job_proc2"})"});
  for (int i = 0; i < 1000 && db_->Calls("public.test_job_proc2").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(db_->Calls("public.test_job_proc2").size(), 1u);
  EXPECT_EQ(db_->Calls("pglobal.test_job_proc").size(), 1u);

  // The stop comes before the join, which waits for listeners that would otherwise go on
  // listening.
  stop.request_stop();
  join();
}

}  // namespace
}  // namespace tarvik::testing
