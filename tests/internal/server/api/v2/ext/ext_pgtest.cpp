// The routes of outside programs: an agent's answer posted by HTTP and queued for storing, and
// the card events of an access-control system stored as one batch.
#include <gmock/gmock.h>

#include "pkg/workerpool/workerpool.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

using ::testing::ElementsAre;

// Owns the pool that the submit route queues into and lends it to the program for the length of
// one test. Checks that count finished tasks work because gtest builds a new fixture, and so a new
// pool, for each test.
class Submit : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("api_ext_submit");
    // The stored key that the accepted posts carry. A post with key-x finds no such row and is
    // answered with code 4000.
    db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values (gen_random_uuid(), 20003497, 'key-a')");
    // The program gets a bare pointer while the fixture stays the owner, so TearDown has to take
    // it back before the pool goes.
    kit_->Program().submit_pool = pool_.get();
  }
  void TearDown() override {
    // Cleared before the pool stops and is destroyed with the fixture, so the program is not left
    // with a dangling pointer. The first test has already stopped the pool by then, so StopAndWait
    // must stand a second call.
    kit_->Program().submit_pool = nullptr;
    pool_->StopAndWait();
  }
  Reply Post(const std::string& body, const std::string& base = "/api/v2") {
    return kit_->Send("POST", base + "/ext/submit-data", body);
  }

  std::unique_ptr<workerpool::Pool> pool_ = std::make_unique<workerpool::Pool>(1, 100);
};

// Refused posts come first, so a count of zero finished tasks can be checked before the two good
// posts raise it to two.
TEST_F(Submit, TheAnswerIsCheckedQueuedAndStored) {
  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  // The sequence id must be text: the number 7 is refused as a malformed body, just like a missing
  // key or text that is no JSON. A wrong key in a well-formed body is a different matter and keeps
  // status 200.
  const std::vector<Case> cases = {
      {R"({"key":"key-a","params":{"id_seq":7}})", 422, nullptr},
      {R"({"params":{"id_seq":"7"}})", 422, nullptr},
      {"not json", 422, nullptr},
      {R"({"key":"key-x","params":{"id_seq":"7"}})", 200, R"({"code":4000,"msg":"Возникла ошибка при проверке ключа"})"},
  };
  for (const auto& k : cases) {
    auto r = Post(k.body);
    EXPECT_EQ(r.status, k.status) << k.body;
    if (k.status == 422) {
      EXPECT_EQ(r.Code(), 4006) << k.body;
    }
    if (k.answer) {
      EXPECT_EQ(Json(r.body), k.answer) << k.body;
    }
  }
  EXPECT_EQ(pool_->CompletedTasks(), 0u);  // nothing queued

  for (const auto& base : kBothVersions) {
    auto r = Post(R"({"key":"key-a","params":{"id_seq":"7"},"dataMain":{"v":"O'B"}})", base);
    EXPECT_EQ(Json(r.body), R"({"code":0,"result":{"confirmedId":"7"}})") << base;
  }
  // The answer comes back once the task is queued, so the test waits for the worker here before it
  // looks at the recorded calls.
  pool_->StopAndWait();
  EXPECT_EQ(pool_->CompletedTasks(), 2u);
  auto calls = db_->Calls("pext.save_answer_vns");
  ASSERT_EQ(calls.size(), 2u);
  // The quote inside the posted data reaches the call doubled: O'B becomes O''B.
  EXPECT_EQ(LastArg("pext.save_answer_vns", "after"), R"({"v":"O''B"})");
  EXPECT_EQ(LastArg("pext.save_answer_vns", "id_seq"), "7");

  // The stopped pool refuses: the query failure with its refusal; the agent sends again.
  auto r = Post(R"({"key":"key-a","params":{"id_seq":"8"}})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_THAT(r.Errors(), ElementsAre(std::string(workerpool::kStoppedText)));
}

// The body and key are the ones accepted in the test above, so code 4007 can come only from the
// maintenance state.
TEST_F(Submit, RefusedDuringMaintenance) {
  kit_->Program().maint = common::MaintState{.msg = "m", .running = true, .should_start = ""};
  EXPECT_EQ(Post(R"({"key":"key-a","params":{"id_seq":"7"}})").Code(), 4007);
}

class AcsEvents : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("api_ext_acs");
    // The card as the program writes it from keyHex 0A1B2C: the first byte 0A is 10, padded to
    // 010, and the last two bytes 1B2C are 6956, padded to 06956.
    db_->Exec("insert into test_person_cards values ('010,06956', '5a0e0000-0000-4000-8000-00000000c001')");
  }
  Reply Post(const std::string& body, const std::string& ip = kDefaultIP, const std::string& base = "/api/v2") {
    return kit_->Send("POST", base + "/ext/receive-acs-events/sigur", body, {}, ip);
  }
  // The time is in Unix seconds: 0 is stored as 1970-01-01 00:00:00 and 1718000000 as 2024-06-10
  // 06:13:20.
  static std::string Event(int logId, const std::string& key, int direction = 1, int64_t time = 0) {
    return R"({"logId":)" + std::to_string(logId) + R"(,"time":)" + std::to_string(time) + R"(,"empId":"e","internalEmpId":44,)"
           R"("accessPoint":3,"direction":)" + std::to_string(direction) + R"(,"keyHex":")" + key + R"("})";
  }
  static std::string Batch(const std::vector<std::string>& events) {
    std::string out = R"({"logs":[)";
    for (size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
    return out + "]}";
  }
  // One text per stored row, in id order. A null person is written as a dash, because joining a
  // null would turn the whole text into null.
  std::vector<std::string> Stored() {
    std::vector<std::string> out;
    for (auto& row : db_->Query("select id_event || ' ' || dt_event::text || ' ' || id_card || ' ' || coalesce(id_pers::text, '-')"
                                " || ' ' || ap_dir || ' ' || acs_data::text from reg_pers_card_events order by id"))
      out.push_back(*row[0]);
    return out;
  }
};

TEST_F(AcsEvents, TheBatchIsStoredAndItsLastEventConfirmed) {
  // Events 3 and 4 are not stored: one key has just three hex digits, and the fixture lists no
  // person for the other card. The confirmed id is still 4, the last of the batch.
  auto r = Post(Batch({Event(1, "0A1B2C", 1, 0), Event(2, "0A1B2C", 2, 1718000000), Event(3, "0A1"), Event(4, "00FFFF")}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, R"({"confirmedLogId":4})");
  EXPECT_THAT(Stored(),
              ElementsAre(R"(1 1970-01-01 00:00:00 010,06956 5a0e0000-0000-4000-8000-00000000c001 1 {"key": "010,06956", "apid": "3", "log_id": "1", "obj_id": "44", "direction": "выход"})",
                          R"(2 2024-06-10 06:13:20 010,06956 5a0e0000-0000-4000-8000-00000000c001 2 {"key": "010,06956", "apid": "3", "log_id": "2", "obj_id": "44", "direction": "вход"})"));

  // Nothing to confirm: status 200 without a body.
  for (const char* body : {R"({"logs":[]})", R"({"logs":[{"logId":0,"keyHex":"0A1B2C"}]})"}) {
    r = Post(body, kDefaultIP, "/api/v3");
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.raw, "") << body;
  }
  // Valid JSON, but an array where an object is expected.
  EXPECT_EQ(Post("[1]").Code(), 4006);
}

TEST_F(AcsEvents, AFailingInsertStoresNoneOfTheBatch) {
  // Makes the insert of event 12 fail, so event 11, which precedes it in the batch, must be undone
  // too.
  db_->Exec("insert into test_fail_acs_events values ('12')");
  auto r = Post(Batch({Event(11, "0A1B2C"), Event(12, "0A1B2C"), Event(13, "0A1B2C")}));
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.raw.find("confirmedLogId"), std::string::npos);
  EXPECT_TRUE(Stored().empty());
  // The resend, once the database takes it, stores each event once.
  db_->Exec("delete from test_fail_acs_events");
  EXPECT_EQ(Post(Batch({Event(11, "0A1B2C"), Event(12, "0A1B2C"), Event(13, "0A1B2C")})).raw, R"({"confirmedLogId":13})");
  EXPECT_EQ(Stored().size(), 3u);
}

TEST_F(AcsEvents, OnlyTheAllowedNetworksMayPost) {
  const_cast<settings::Config&>(kit_->Program().Config()).Opts().Ext.AcsAllowedNetworks = {"192.168.0.0/16", "10.9.9.9"};
  kit_->Mount();  // the list is read when the routes are registered
  const std::string body = Batch({Event(1, "0A1B2C")});
  for (const char* ip : {"10.1.2.3", "10.9.9.8", "::1"}) {
    auto r = Post(body, ip);
    EXPECT_EQ(r.status, 401) << ip;
    EXPECT_EQ(Json(r.body), R"({"code":4003,"msg":"Не авторизован"})") << ip;
  }
  EXPECT_TRUE(Stored().empty());
  for (const char* ip : {"192.168.4.5", "10.9.9.9"}) EXPECT_EQ(Post(body, ip).status, 200) << ip;
  // The same event came from two addresses and gives two rows, so a repeated logId is not filtered
  // out.
  EXPECT_EQ(Stored().size(), 2u);
  // The list sits in the program's configuration and not in the fixture, so it is emptied by hand.
  // The checks above are EXPECTs and let the test get here even when one fails.
  const_cast<settings::Config&>(kit_->Program().Config()).Opts().Ext.AcsAllowedNetworks.clear();
}

}  // namespace
}  // namespace tarvik::testing
