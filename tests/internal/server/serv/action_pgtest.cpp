// Actions and dependent parameters of a service form through both route tables with the real
// middlewares: "close" without the database, the record an action hands over, the dependent
// parameter's answers and the restore after a refusal (tests/fixtures/610_service_form.sql).

#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Sends exec-action and get-depend-param requests under both API prefixes, then checks two things:
// the JSON answer and the arguments the test database recorded for the call behind it. Exec and
// Depend build the requests, and LastCall reads the newest record back as JSON. Database behaviour
// is set by scripts, which stay in force for the later requests of a test, as do the recorded
// calls. A step that compares or counts calls therefore has to clear the older ones first when
// they would mix in.
constexpr const char* kOrg = "a1000000-0000-4000-8000-000000000510";
// Differs from kOrg so that a recorded call shows whether the organisation came from the query or
// from the body.
constexpr const char* kBodyOrg = "a1000000-0000-4000-8000-0000000005b0";

class ServiceAction : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("serv_action", 4); }
  Reply Exec(const std::string& path, const std::string& body, const std::string& base = "/api/v2",
             const std::string& query = "") {
    return As("POST", base + "/services/" + path + "/exec-action" + query, body);
  }
  Reply Depend(const std::string& path, const std::string& base = "/api/v2") {
    return As("GET", base + "/services/" + path);
  }
  // The newest recorded call of fn (null when none); objects compare whatever their key order.
  boost::json::value LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    // With no calls the null value makes a comparison with an expected object fail, where back()
    // on an empty vector would be undefined.
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
};

TEST_F(ServiceAction, CloseTouchesNoDatabase) {
  for (const auto& base : kBothVersions) {
    // The organisation "x" is no UUID, yet the answer is ok: for "close" the organisation in the
    // body is not checked.
    auto r = Exec("999999", R"({"action":"close","id_org":"x"})", base);
    EXPECT_EQ(Json(r.body), R"({"code":1000,"msg":"закрыть","result":"ok"})") << base;
  }
  EXPECT_TRUE(db_->Calls("serv ExecAction").empty());
}

TEST_F(ServiceAction, TheRecordAnActionHandsOver) {
  struct Case {
    std::string query;
    std::string body;
    std::string record;  // with U for the caller
  };
  // First case: "Close" with a capital is not the short path and reaches the database. Second: the
  // query's organisation beats the body's, id_serv and user_id come from the path and the session,
  // and the unknown key "more" is dropped. Third: without a query the body's organisation is used.
  // Fourth: a missing action or organisation is left out of the record, not sent empty.
  const std::vector<Case> cases = {
      {std::string("?idOrg=") + kOrg, R"({"action":"Close"})",
       R"({"action":"Close","id_org":")" + std::string(kOrg) + R"(","id_serv":"610","user_id":"U"})"},
      {std::string("?idOrg=") + kOrg, R"({"action":"a","id_org":"b","id_serv":"1","user_id":"x","more":[1]})",
       R"({"action":"a","id_org":")" + std::string(kOrg) + R"(","id_serv":"610","user_id":"U"})"},
      {"", R"({"action":"a","id_org":")" + std::string(kBodyOrg) + R"("})",
       R"({"action":"a","id_org":")" + std::string(kBodyOrg) + R"(","id_serv":"610","user_id":"U"})"},
      {"", R"({})", R"({"id_serv":"610","user_id":"U"})"},
  };
  for (const auto& base : kBothVersions)
    for (const auto& k : cases) {
      // Without this a case that made no call would be compared with the record of the case before
      // it.
      db_->ClearCalls();
      auto r = Exec("610", k.body, base, k.query);
      // The text is the same as for "close", so only the recorded call below proves that the
      // database was reached.
      EXPECT_EQ(Json(r.body), R"({"code":1000,"msg":"закрыть","result":"ok"})") << k.body;
      std::string want = k.record;
      // The search includes the quotes, so a letter U inside another value could not be taken for
      // the placeholder; three characters are replaced and the quotes put back.
      want.replace(want.find("\"U\""), 3, "\"" + user_ + "\"");
      EXPECT_EQ(LastCall("serv ExecAction"), boost::json::parse(want)) << k.body;
    }
}

TEST_F(ServiceAction, ActionFailures) {
  db_->ScriptRaise("serv ExecAction", "нельзя");
  auto r = Exec("610", R"({"action":"a"})");
  // The raised text "нельзя" does not reach the client; a fixed message stands in its place.
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка при загрузке таблицы");
  db_->ClearCalls();
  struct Case {
    std::string path, body;
    int status;
    int64_t code;
  };
  // A service id that is no number is refused with 4005 even for "close". Broken JSON, an action
  // that is not a string and an array in place of an object all give 4006.
  for (const auto& k : std::vector<Case>{{"x", R"({"action":"close"})", 422, 4005},
                                         {"610", "not json", 422, 4006},
                                         {"610", R"({"action":1})", 422, 4006},
                                         {"610", "[]", 422, 4006}}) {
    auto w = Exec(k.path, k.body);
    EXPECT_EQ(w.status, k.status) << k.body;
    EXPECT_EQ(w.Code(), k.code) << k.body;
  }
  EXPECT_EQ(Exec("x", "{}").Msg(), "Передан неверный идентификатор сервера");
  EXPECT_TRUE(db_->Calls("serv ExecAction").empty());
}

TEST_F(ServiceAction, DependentParameterAnswers) {
  const std::string path = std::string("610/params/6101/get-depend-param?idOrg=") + kOrg;
  for (const auto& base : kBothVersions) {
    db_->ClearCalls();
    // The scripts of the first prefix would otherwise still answer here, and the first request of
    // each round needs the unscripted reply.
    db_->Exec("delete from test_script");
    EXPECT_EQ(Json(Depend(path, base).body), R"({"code":0,"result":{"610":null}})") << base;
    EXPECT_EQ(LastCall("GetDependetParametrV2"),
              boost::json::parse(R"({"id_prmt":"6101","id_grown":")" + std::string(kOrg) + R"(","userId":")" + user_ +
                                 R"(","idserv":"610"})"));
    db_->ScriptResult("GetDependetParametrV2", "null");
    EXPECT_EQ(Json(Depend(path, base).body), R"({"code":0,"result":{"610":null}})");
    db_->ScriptResult("GetDependetParametrV2", R"({"a":1})");
    EXPECT_EQ(Json(Depend(path, base).body), R"({"code":0,"result":{"610":{"a":1}}})");
    // An "error" key turns the whole reply into a failure with that text, and the "a" beside it is
    // not answered.
    db_->ScriptResult("GetDependetParametrV2", R"({"error":"E","a":1})");
    auto e = Depend(path, base);
    EXPECT_EQ(e.Code(), 4000);
    EXPECT_EQ(e.Msg(), "E");
  }
}

TEST_F(ServiceAction, ARefusalRestoresTheOldValue) {
  const std::string path = std::string("610/params/6101/get-depend-param?idOrg=") + kOrg;
  // A raise without an explicit SQLSTATE counts as a refusal: its text goes out with code 2000,
  // next to what pparam.save returned. The XX000 cases further down take the general error
  // instead.
  db_->ScriptRaise("GetDependetParametrV2", "M");
  db_->ScriptResult("pparam.save", R"({"r":1})");
  auto w = Depend(path);
  EXPECT_EQ(Json(w.body), R"({"code":2000,"msg":"M","result":{"610":{"r":1}}})");
  // The restore asks for the old value through oldValue true and a null value; the ids this route
  // does not have go as empty strings.
  EXPECT_EQ(LastCall("pparam.save"),
            boost::json::parse(R"({"id_obj":"","id_serv":"610","id_org":")" + std::string(kOrg) +
                               R"(","id_param":"6101","id_row":"","id_col":"","value":null,"userId":")" + user_ +
                               R"(","oldValue":true,"filter":"","customFilter":null,"columnFilter":null,)"
                               R"("hardFilter":null,"rows":null})"));

  // The refusal scripted above still applies, so this request gets as far as the restore, whose
  // own "error" now decides the answer.
  db_->ScriptResult("pparam.save", R"({"error":"R"})");
  auto r = Depend(path);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "R");

  db_->ScriptRaise("pparam.save", "сбой", "XX000");
  auto f = Depend(path);
  EXPECT_EQ(f.Code(), 4000);
  EXPECT_EQ(f.Msg(), "Ошибка при изменении параметра");

  db_->ScriptRaise("GetDependetParametrV2", "other", "XX000");
  auto o = Depend(path);
  EXPECT_EQ(o.Code(), 4000);
  EXPECT_EQ(o.Msg(), "Ошибка при изменении параметра");
}

TEST_F(ServiceAction, DependentParameterIds) {
  struct Case {
    std::string path, msg;
  };
  // The first case has a valid organisation, so only the service id can be at fault; a missing
  // organisation and a malformed one get the same text.
  for (const auto& k : std::vector<Case>{
           {std::string("x/params/1/get-depend-param?idOrg=") + kOrg, "Переданы неверный идентификатор сервиса"},
           {"610/params/1/get-depend-param", "Неправильный идентификатор организации"},
           {"610/params/1/get-depend-param?idOrg=x", "Неправильный идентификатор организации"}}) {
    auto r = Depend(k.path);
    EXPECT_EQ(r.status, 422) << k.path;
    EXPECT_EQ(r.Code(), 4005) << k.path;
    EXPECT_EQ(r.Msg(), k.msg) << k.path;
  }
  EXPECT_TRUE(db_->Calls("GetDependetParametrV2").empty());
  // The parameter goes to the database as it came.
  ASSERT_EQ(Depend(std::string("610/params/a'b/get-depend-param?idOrg=") + kOrg).Code(), 0);
  EXPECT_EQ(LastArg("GetDependetParametrV2", "id_prmt"), "a'b");
}

}  // namespace
}  // namespace tarvik::testing
