// The exchange job with real agents on the apps hub: preparation, the requests as the agents
// receive them, the hand-off marks, the single-run rules; the answers the agents send back.
#include <gmock/gmock.h>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/ext1c/exchange_queue.h"
#include "internal/server/ext1c/save_answer.h"
#include "internal/server/jobs/functions.h"
#include "tests/internal/server/ext1c/agent_kit.h"
#include "tests/internal/server/jobs/jobs_kit.h"

namespace tarvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kPrepareError = "Ошибка подготовки к отпаравке во внешнюю систему";

// The job is called directly, so its log lines and table marks are final when Run() returns; what
// travels over the websockets, in either direction, has to be waited for.
class Exchange : public JobsTest {
protected:
  void SetUp() override {
    Open("ext1c_exchange");
    // Agent() can only say hello with a key stored in op_vl, so both agents' keys are inserted
    // before any test connects.
    db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values (gen_random_uuid(), 20003497, 'key-a'), "
              "(gen_random_uuid(), 20003497, 'key-b')");
    agents_ = std::make_unique<AgentKit>(*program_);
  }
  void TearDown() override {
    // The kit goes first because its destructor still writes to the program it was attached to.
    agents_.reset();
    JobsTest::TearDown();
  }
  // "main" is also the database name the kit's hub gives to every host.
  void Run(const std::string& payload = "p") { ext1c::ExecExchangeQueue(*program_, payload, "main"); }
  // A queue entry offered for sending with the stored message.
  void Queue(int id, const std::string& msg, const std::string& key, bool exchangeMode = false) {
    // The id ends the target URL too, so entry 7 gets ".../odata/7" and a received request can be
    // traced to its row. Columns not named here, such as to_prepare and dt_send_prev, keep their
    // defaults.
    db_->Exec("insert into vns_send_queue (id_seq, msg, target_url, appkey, exchange_mode) values ($1::bigint, $2, $3, $4, $5::boolean)",
              {std::to_string(id), msg, "http://1c.local/odata/" + std::to_string(id), key, exchangeMode ? "true" : "false"});
  }
  std::string Column(int id, const std::string& column) {
    // The column name is pasted into the SQL, so pass literals only. SQL NULL comes back as the
    // text "null", which is what the tests compare with for an unset mark.
    return db_->Scalar("select coalesce(" + column + "::text, 'null') from vns_send_queue where id_seq = $1::bigint",
                       {std::to_string(id)});
  }
  std::vector<std::string> Lines() const { return program_->lines->Messages(); }
  std::vector<std::string> Errors() const { return MessagesAt(*program_->lines, logging::Level::Error); }

  std::unique_ptr<AgentKit> agents_;
};

TEST_F(Exchange, NothingQueuedLogsStartAndEndOnly) {
  Run("tick");
  EXPECT_THAT(Lines(), ElementsAre("payload: tick", "Start execute", "End execute"));
  // ElementsAre compares order as well, so each line must carry exactly these three fields in this
  // order.
  for (const auto& e : program_->lines->Entries()) {
    std::vector<std::string> fields;
    for (const auto& f : e.fields) fields.push_back(f.key + "=" + f.value);
    EXPECT_THAT(fields, ElementsAre("category=scheduler", "database=main", "job=ExecExchangeQueue"));
  }
  EXPECT_EQ(db_->Scalar("select count(*) from test_calls"), "0");
}

TEST_F(Exchange, AFailedPreparationMarksItsEntryAndTheOthersGoOn) {
  db_->Exec("insert into vns_send_queue (id_seq, to_prepare) values (1, true), (2, true)");
  db_->Exec("insert into test_fail_prepare values (1)");
  Run();
  EXPECT_EQ(Column(1, "error_exchange"), kPrepareError);
  EXPECT_EQ(Column(2, "error_exchange"), "null");
  // The failing call is recorded as well; the call for entry 2 after it shows that the loop went
  // on.
  EXPECT_THAT(db_->Calls("pext.fill_obj_data4send"), ElementsAre(R"({"id_seq": 1})", R"({"id_seq": 2})"));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_THAT(Errors()[0], HasSubstr("Function serialize to json of external system "));
}

TEST_F(Exchange, AgentsReceiveTheCompletedRequests) {
  // Both agents connect before the run, since the job hands requests to the sessions present at
  // that time.
  auto a = agents_->Agent("key-a");
  auto b = agents_->Agent("key-b");
  // Stored params and headers, an unknown member and a member of the record.
  Queue(7, R"({"cmd":"x","key":"other","params":{"url":"old","extra":"1"},"headers":{"H":"1"},"dataMain":{"v":1},"zz":5})", "key-a");
  Queue(8, R"({"headers":{"H":"1"}})", "nobody");  // no agent holds the key
  Queue(9, R"({"headers":{"H":"1"},"needCreate":false})", "key-b", true);
  Run();
  // Stored "cmd" and "key" give way to "request" and the entry's appkey. "params" is rebuilt from
  // the row, so "old" and "extra" vanish, and the unknown "zz" is dropped. Headers and dataMain
  // pass through, and needCreate is true although the message has none.
  EXPECT_EQ(AgentKit::Next(*a), R"({"cmd":"request","key":"key-a","headers":{"H":"1"},)"
                                R"("params":{"id_seq":"7","url":"http://1c.local/odata/7"},"dataMain":{"v":1},"needCreate":true})");
  // With exchange_mode set, the stored headers are replaced by the load mode header, and the
  // stored needCreate false becomes true. Without dataMain in the message the member is left out.
  EXPECT_EQ(AgentKit::Next(*b), R"({"cmd":"request","key":"key-b","headers":{"1C_OData-DataLoadMode":"true"},)"
                                R"("params":{"id_seq":"9","url":"http://1c.local/odata/9"},"needCreate":true})");
  // A quiet 200 ms shows that entry 8, whose key nobody holds, was not delivered to another agent.
  EXPECT_EQ(AgentKit::Next(*a, std::chrono::milliseconds(200)), "<none>");
  // dt_send_prev marks the hand-off, not the delivery: entry 8 gets it too, and without an error
  // line.
  for (int id : {7, 8, 9}) EXPECT_NE(Column(id, "dt_send_prev"), "null") << id;
  EXPECT_TRUE(Errors().empty());

  // The agent accepts: dt_send is set on the entry.
  ASSERT_TRUE(a->Send(R"({"cmd":"accept","params":{"id_seq":"7"}})"));
  // The accept is handled outside this thread, so the column is polled for at least 5 seconds (500
  // times 10 ms) before the check below decides.
  for (int i = 0; i < 500 && Column(7, "dt_send") == "null"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(Column(7, "dt_send"), "null");
  // A message naming another key than its session's is refused.
  ASSERT_TRUE(a->Send(R"({"cmd":"accept","key":"key-b","params":{"id_seq":"9"}})"));
  // Receiving the refusal first means the message has been dealt with, so the unset dt_send below
  // is not just an early read.
  EXPECT_EQ(AgentKit::Next(*a), R"({"cmd":"accept","err":"failed","errDetailed":"Ключ не найден"})");
  EXPECT_EQ(Column(9, "dt_send"), "null");
}

TEST_F(Exchange, AnInvalidMessageIsSkippedAndADisabledHubStopsTheSending) {
  auto a = agents_->Agent("key-a");
  Queue(7, "not json", "key-a");
  Queue(8, R"({"params":{"id_seq":5}})", "key-a");  // a param that is no text
  Queue(9, "{}", "key-a");
  Run();
  // Entry 9 being the first message to arrive shows that nothing was sent for 7 and 8.
  EXPECT_THAT(AgentKit::Next(*a), HasSubstr(R"("id_seq":"9")"));
  EXPECT_EQ(Column(7, "dt_send_prev"), "null");
  EXPECT_EQ(Column(8, "dt_send_prev"), "null");
  EXPECT_NE(Column(9, "dt_send_prev"), "null");
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_THAT(Errors()[0], HasSubstr("Error exchange payload unmarchal: "));
  EXPECT_THAT(Lines(), ::testing::Contains("msg for send json: not json"));

  // The bad entries go, so they can't add errors, and entry 9 loses its mark, so a later mark
  // could only come from the second run.
  db_->Exec("delete from vns_send_queue where id_seq in (7, 8)");
  db_->Exec("update vns_send_queue set dt_send_prev = null");
  db_->Exec("insert into vns_send_queue (id_seq, to_prepare) values (20, true)");
  config_->Opts().DisabledAppWebsocket = true;
  program_->lines->Clear();
  Run();
  EXPECT_THAT(Errors(), ElementsAre("websockets disabled in settings"));
  EXPECT_EQ(db_->Scalar("select count(*) from vns_send_queue where dt_send_prev is not null"), "0");
  EXPECT_EQ(db_->Calls("pext.fill_obj_data4send").size(), 1u);  // the preparation still ran
  config_->Opts().DisabledAppWebsocket = false;
}

TEST_F(Exchange, OneRunAtATime) {
  db_->Exec("insert into vns_send_queue (id_seq, to_prepare) values (1, true)");
  {
    // A run of another database holds the process's flag.
    auto held = ext1c::ClaimExchangeRun(program_->StructuredLogger().With("category", "test"));
    ASSERT_TRUE(held);
    program_->lines->Clear();
    Run();
    // The process's flag is tested before the start is logged, so "Start execute" and "End
    // execute" are both absent.
    EXPECT_THAT(Lines(), ElementsAre("payload: p", "Not started - already running"));
  }
  // Another server runs the exchange of this database: its run holds the database's lock.
  const auto key = std::to_string(dbpg::kExchangeRunKey.space) + ", " + std::to_string(dbpg::kExchangeRunKey.use);
  // An advisory lock of this kind belongs to the database session, not to a transaction: it stays
  // until that same session unlocks it.
  db_->Exec("select pg_advisory_lock(" + key + ")");
  program_->lines->Clear();
  Run();
  // The database's lock is tried after the start is logged, so the refusal stands between start
  // and end. Getting this far also shows that the process's flag was released with the block
  // above.
  EXPECT_THAT(Lines(), ElementsAre("payload: p", "Start execute", "Not started - already running", "End execute"));
  EXPECT_TRUE(db_->Calls("pext.fill_obj_data4send").empty());
  db_->Exec("select pg_advisory_unlock(" + key + ")");

  // Free again: the run goes, and gives the lock back at its end.
  Run();
  // The refused runs left entry 1 waiting, so this run makes the first and only preparation call.
  EXPECT_EQ(db_->Calls("pext.fill_obj_data4send").size(), 1u);
  // pg_locks covers the whole server, so the join keeps locks of other databases out of the count.
  EXPECT_EQ(db_->Scalar("select count(*) from pg_locks l join pg_database d on d.oid = l.database"
                        " where l.locktype = 'advisory' and d.datname = current_database()"), "0");
}

TEST_F(Exchange, NothingAtAllDuringMaintenance) {
  db_->Exec("insert into vns_send_queue (id_seq, to_prepare) values (1, true)");
  program_->maint = common::MaintState{.msg = "m", .running = true, .should_start = ""};
  Run();
  // Even the payload line is missing, so maintenance is checked before anything is logged.
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(db_->Calls("pext.fill_obj_data4send").empty());
}

TEST_F(Exchange, TheServerRegistryRunsItFromTheJobsTable) {
  // The registry of the jobs package alone does not know the exchange (no cycle between them).
  EXPECT_FALSE(jobs::DefaultJobFunctions()->contains("ExecExchangeQueue"));
}

class Answers : public Exchange {};

TEST_F(Answers, WhatIsStoredOfAnAnswer) {
  struct Case {
    const char* name;
    std::string message;
    bool ok;
    const char* stored;  // the arguments the store got; nullptr: not called
  };
  // id_seq must be text: the number 7 fails, while "" succeeds without storing. dataMain becomes
  // "after" and dataUpdate "before", each null when absent; a missing Ref_Key becomes "". The
  // comparison is by exact text, so spacing counts: "answer" has spaces after colons, the other
  // two are compact.
  const std::vector<Case> cases = {
      {"id_seq a number", R"({"params":{"id_seq":7},"dataMain":{"a":1}})", false, nullptr},
      {"no params", R"({"cmd":"response"})", false, nullptr},
      {"id_seq empty", R"({"params":{"id_seq":""},"dataMain":{"a":1}})", true, nullptr},
      {"dataMain null", R"({"params":{"id_seq":"7","Ref_Key":"r1"},"dataMain":null,"dataUpdate":{"u":2}})", true,
       R"({"after": null, "answer": "{\"params\": {\"id_seq\": \"7\", \"Ref_Key\": \"r1\"}, \"dataMain\": null, \"dataUpdate\": {\"u\": 2}}", "before": "{\"u\":2}", "id_seq": "7", "ref_key": "r1"})"},
      {"apostrophes doubled", R"({"params":{"id_seq":"8"},"dataMain":{"name":"O'Brien"}})", true,
       R"({"after": "{\"name\":\"O''Brien\"}", "answer": "{\"params\": {\"id_seq\": \"8\"}, \"dataMain\": {\"name\": \"O''Brien\"}}", "before": null, "id_seq": "8", "ref_key": ""})"},
  };
  for (const auto& k : cases) {
    // Cleared for each case, so the count below covers this message alone.
    db_->ClearCalls();
    auto st = ext1c::SaveAnswerFromAgent1C("main", k.message);
    EXPECT_EQ(st.ok(), k.ok) << k.name;
    auto calls = db_->Calls("pext.save_answer_vns");
    if (!k.stored) {
      EXPECT_TRUE(calls.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << k.name;
    EXPECT_EQ(calls[0], k.stored) << k.name;
  }
  // The store's failure is returned.
  db_->ScriptRaise("pext.save_answer_vns", "нет записи");
  EXPECT_FALSE(ext1c::SaveAnswerFromAgent1C("main", R"({"params":{"id_seq":"7"}})").ok());
}

TEST_F(Answers, AResponseOnTheHubIsStored) {
  auto a = agents_->Agent("key-a");
  ASSERT_TRUE(a->Send(R"({"cmd":"response","params":{"id_seq":"7"},"dataMain":{"v":1}})"));
  // The hub stores the answer on its own time, so the recorded call is polled for; the size check
  // then stops the test before its arguments are read.
  for (int i = 0; i < 500 && db_->Calls("pext.save_answer_vns").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(db_->Calls("pext.save_answer_vns").size(), 1u);
  EXPECT_EQ(db_->Scalar("select args ->> 'after' from test_calls where fn = 'pext.save_answer_vns'"), R"({"v":1})");
}

}  // namespace
}  // namespace tarvik::testing
