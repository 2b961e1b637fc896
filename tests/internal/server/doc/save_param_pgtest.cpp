// Saving a header parameter and the batch save, through both route tables with the real
// middlewares: the values, the result protocol, the confirmation, the parameter lock and the
// integrations of fixed parameters.

#include <gtest/gtest.h>

#include <functional>

#include "internal/server/doc/save_param.h"
#include "internal/server/response/response.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

// The document SetUp inserts. Body() names it in each request and Under() uses it as the key of
// the expected result.
constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000d001";
// A user other than the one signed in; the lock test makes it the holder of a lock on parameter
// 502.
constexpr const char* kOther = "5a0e0000-0000-4000-8000-00000000d0f1";
// Expected when taking the lock, the save or the re-save raises with "42000". The next text is for
// a single save that yields NULL or no row, and for a batch that yields NULL or raises.
constexpr const char* kParamFailed = "Ошибка при изменении параметра";
constexpr const char* kValueFailed = "Ошибка при изменении значения";

// Fixture with one document and four parameters. Tests steer the server through db_: ScriptResult,
// ScriptNull and ScriptRaise set what a named database function or query answers, Calls returns
// the arguments it was given, and Config changes a parameter. The assertions then compare the HTTP
// answer with the recorded calls.
class Save : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("save");
    db_->Exec("insert into object (id_obj, id_cls, act) values ($1, 501, 1)", {kDoc});
    // 502 and 20003221 have oneClick.lock set, so saving them takes the parameter lock. 501 and
    // 601 start with an empty config: no lock and no confirmation.
    db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config) values (501, 14976, '{}'),
      (502, 14976, '{"oneClick":{"lock":true}}'), (601, 14976, '{}'), (20003221, 14976, '{"oneClick":{"lock":true}}'))");
    // The source of the menu in the "a fresh menu" case: idetap becomes id, name becomes title,
    // direction is kept and pos is dropped.
    db_->ScriptResult("object_documentmanagement", R"([{"idetap":"s2","name":"Дальше","direction":"forward","pos":10}])");
  }
  // The body of a save of the parameter with the value (JSON).
  static std::string Body(const std::string& param, const std::string& value, const std::string& more = "") {
    // value and more are spliced in unquoted. A string value must bring its own quotes, and more
    // must start with a comma: Body("501", "5", R"(,"confirm":true)") ends in
    // "value":5,"confirm":true}.
    return std::string(R"({"id_obj":")") + kDoc + R"(","id_param":")" + param + R"(","value":)" + value + more + "}";
  }
  Reply Post(const std::string& body, const std::string& base = "/api/v2") {
    // The path ids are not read: the body names document and parameter.
    return As("POST", base + "/documents/00000000-0000-4000-8000-000000000000/params/1/save-param", body);
  }
  Reply Batch(const std::string& body) { return As("POST", "/api/v2/doc/saveParams", body); }
  // The arguments of the latest recorded call of fn, or a JSON null if there was none. Earlier
  // calls stay recorded until ClearCalls, so a test that must tell a new call from an old one
  // clears them first.
  boost::json::value LastSave(const std::string& fn = "doc SaveParametr") {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
  // Replaces the whole config and merges nothing: a test that adds a confirmBox to a locking
  // parameter has to repeat oneClick.lock.
  void Config(int id, const std::string& json) {
    db_->Exec("update parameter set config = $2::jsonb where id_prmt = $1::bigint", {std::to_string(id), json});
  }
  // The recorded calls of these functions in their order, by name.
  std::vector<std::string> Order(const std::vector<std::string>& fns) {
    std::vector<std::string> out;
    for (auto& row : db_->Query("select fn from test_calls order by id"))
      if (std::find(fns.begin(), fns.end(), *row[0]) != fns.end()) out.push_back(*row[0]);
    return out;
  }
  // An empty string means the answer has no result key at all, which differs from a result of {}.
  // The comparison is on text, so the order of keys counts; the "keys sorted" case relies on that.
  std::string Result(const Reply& r) {
    const auto* v = r.body.as_object().if_contains("result");
    return v ? Json(*v) : std::string();
  }
  std::string Under(const std::string& object) { return std::string(R"({")") + kDoc + R"(":)" + object + "}"; }
};

TEST_F(Save, TheRecordTheDatabaseGetsAndTheStoredValue) {
  for (const auto& base : kBothVersions) {
    // The body claims another userId. The expected record holds user_ instead, so the user comes
    // from the sign-in and not from the client.
    auto r = Post(Body("501", "5", R"(,"userId":"other")"), base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Result(r), Under(R"({"params":{"501":{"value":5}}})"));
    // Fields missing from the body reach the database as "" (id_row, id_col, filter) or null (the
    // other filters and rows). Both sides are parsed JSON here, so key order doesn't matter.
    auto expected = boost::json::parse(std::string(R"({"id_obj":")") + kDoc +
                                       R"(","id_param":"501","id_row":"","id_col":"","value":5,"userId":")" + user_ +
                                       R"(","oldValue":false,"filter":"","customFilter":null,"columnFilter":null,)"
                                       R"("hardFilter":null,"rows":null})");
    EXPECT_EQ(LastSave(), expected);
  }
  // The number 5 was sent; the stored value reads back as the text "5".
  EXPECT_EQ(db_->Scalar("select vl from op_vl where id_obj = $1 and id_prmt = 501", {kDoc}), "5");
}

TEST_F(Save, SelectionValuesAndBodiesThatDoNotBind) {
  // An object with a value key is unwrapped, so 5 is saved and not the object around it.
  ASSERT_EQ(Post(Body("501", R"({"value":5,"notselectable":false})")).Code(), 0);
  EXPECT_EQ(LastSave().at("value"), 5);
  // Only the boolean true refuses the save; the string "yes" does not.
  ASSERT_EQ(Post(Body("501", R"({"value":"x","notselectable":"yes"})")).Code(), 0);
  EXPECT_EQ(LastSave().at("value"), "x");
  // A non-empty object without a value key is saved as null, while the empty object below is saved
  // as it is.
  ASSERT_EQ(Post(Body("501", R"({"other":1})")).Code(), 0);
  EXPECT_TRUE(LastSave().at("value").is_null());
  ASSERT_EQ(Post(Body("501", "{}")).Code(), 0);
  EXPECT_EQ(LastSave().at("value"), boost::json::object());
  // Drops the four saves above, so that the checks for no calls see only the refused bodies. The
  // last line of the test depends on this too.
  db_->ClearCalls();
  auto refused = Post(Body("501", R"({"value":5,"notselectable":true})"));
  EXPECT_EQ(Json(refused.body), R"({"code":4000,"msg":"Запрещено сохранение"})");
  for (const char* fn : {"doc SaveParametr", "pparam.save", "param_lock"}) EXPECT_TRUE(db_->Calls(fn).empty()) << fn;
  // An array, a numeric id_param without id_obj, and text that isn't JSON: each gets HTTP status
  // 422 with code 4006 and one error entry.
  for (const char* body : {"[1]", R"({"id_param":501})", "not json"}) {
    auto r = Post(body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json") << body;
    EXPECT_EQ(r.Errors().size(), 1u) << body;
  }
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());
}

// Runs one save per way the database can answer. An error gives code 4000, a warning 2000 and a
// success 1000, and the key that became the message leaves the result:
// {"warning":"W","info":"I","x":1} answers "W" with {"info":"I","x":1} left over.
TEST_F(Save, TheResultDecidesTheAnswer) {
  struct Case {
    const char* name;
    std::function<void()> script;
    int64_t code;
    const char* msg;
    std::string result;  // "" for none
  };
  const std::string menu = R"([{"items":[{"id":"s2","title":"Дальше","direction":"forward"}],"type":"state"}])";
  const Case cases[] = {
      {"error beats warning", [&] { db_->ScriptResult("doc SaveParametr", R"({"error":"E","warning":"W"})"); }, 4000, "E",
       ""},
      {"the first notice", [&] { db_->ScriptResult("doc SaveParametr", R"({"warning":"W","info":"I","x":1})"); }, 2000,
       "W", Under(R"({"info":"I","x":1})")},
      {"a fresh menu", [&] { db_->ScriptResult("doc SaveParametr", R"({"refreshMenu":true,"success":"S"})"); }, 1000,
       "S", Under(R"({"menu":)" + menu + "}")},
      {"a menu that fails",
       [&] {
         db_->ScriptResult("doc SaveParametr", R"({"refreshMenu":true,"success":"S"})");
         // The save itself has succeeded, so a failing menu query only leaves the menu out: still
         // code 1000 and "S", with an empty object under the document.
         db_->ScriptRaise("object_documentmanagement", "нет");
       },
       1000, "S", Under("{}")},
      {"refreshMenu false", [&] { db_->ScriptResult("doc SaveParametr", R"({"refreshMenu":false})"); }, 0, "",
       Under(R"({"refreshMenu":false})")},
      {"keys sorted", [&] { db_->ScriptResult("doc SaveParametr", R"({"b":1,"a":{"d":1,"c":2}})"); }, 0, "",
       Under(R"({"a":{"c":2,"d":1},"b":1})")},
      {"no object", [&] { db_->ScriptResult("doc SaveParametr", R"("x")"); }, 0, "", Under("{}")},
      {"NULL", [&] { db_->ScriptNull("doc SaveParametr"); }, 4000, kValueFailed, ""},
      {"a message", [&] {
         // A raise without a third argument counts as a message for the user. The handler then
         // saves again through pparam.save and answers 2000 with "M". Keys of the second result
         // are passed on untouched: its warning doesn't replace "M", and refreshMenu builds no
         // menu.
         db_->ScriptRaise("doc SaveParametr", "M");
         db_->ScriptResult("pparam.save", R"({"warning":"W","refreshMenu":true})");
       },
       2000, "M", Under(R"({"refreshMenu":true,"warning":"W"})")},
      {"a message, an error", [&] {
         db_->ScriptRaise("doc SaveParametr", "M");
         // An error in the re-save's result does win over the message: "E" with code 4000, not "M"
         // with 2000.
         db_->ScriptResult("pparam.save", R"({"error":"E"})");
       },
       4000, "E", ""},
      {"a message, a failed re-save", [&] {
         db_->ScriptRaise("doc SaveParametr", "M");
         // A raise with "42000" is a failure, not a message. In the re-save it gives 4002, in the
         // first save 4000.
         db_->ScriptRaise("pparam.save", "сбой", "42000");
       },
       4002, kParamFailed, ""},
      {"another error", [&] { db_->ScriptRaise("doc SaveParametr", "сбой", "42000"); }, 4000, kParamFailed, ""},
  };
  for (const auto& k : cases) {
    db_->ClearScripts();
    db_->ClearCalls();
    // ClearScripts is followed by scripting the menu again, and k.script() comes after it so that
    // "a menu that fails" can replace the answer with a raise.
    db_->ScriptResult("object_documentmanagement", R"([{"idetap":"s2","name":"Дальше","direction":"forward","pos":10}])");
    k.script();
    auto r = Post(Body("501", R"("v")"));
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
    EXPECT_EQ(Result(r), k.result) << k.name;
    // The two failures also differ in detail: a failed first save answers without the database's
    // text, a failed re-save carries it in the errors.
    if (std::string(k.name) == "another error") {
      EXPECT_TRUE(r.Errors().empty());
    }
    if (std::string(k.name) == "a message, a failed re-save") {
      EXPECT_EQ(r.Errors(), std::vector<std::string>{"сбой"});
    }
  }
  // The re-save after a message saves the value as it was.
  db_->ClearScripts();
  db_->ScriptRaise("doc SaveParametr", "M");
  ASSERT_EQ(Post(Body("501", R"("v")")).Code(), 2000);
  auto resave = LastSave("pparam.save").as_object();
  // The first save sends oldValue false; the re-save differs by sending true with the same value.
  EXPECT_EQ(resave.at("oldValue"), true);
  EXPECT_EQ(resave.at("value"), "v");
  // No row at all.
  db_->ClearScripts();
  // A query without a row is answered like one that yields NULL. Nothing in the test restores the
  // replaced body, so this stays the last step.
  db_->Exec("update sys_sql_core set body = 'select 1 where false' where name = 'doc SaveParametr'");
  EXPECT_EQ(Json(Post(Body("501", "1")).body), std::string(R"({"code":4000,"msg":")") + kValueFailed + R"("})");
}

TEST_F(Save, TheConfirmationQuestion) {
  // 'test confirm' passes its named values to the stub, which records them and returns the
  // scripted JSON. The #>> '{}' turns a JSON string into plain text, so "Точно?" arrives without
  // quotes, and a NULL stays NULL.
  db_->Exec(R"(insert into sys_sql (name, body) values ('test confirm', $$select public.test_stub('test confirm',
    jsonb_build_object('id_obj', :id_obj, 'id_prmt', :id_prmt, 'id_obj_rlt_cnt', :id_obj_rlt_cnt, 'id_grown', :id_grown,
    'userId', :userId, 'id_col', :id_col, 'vVl', :vVl)) #>> '{}' as question$$),
    ('test confirm none', 'select 1 where false'))");
  struct Case {
    const char* name;
    const char* config;  // of parameter 501
    std::function<void()> script;
    std::string more;  // of the body
    const char* asks;  // nullptr: saved
  };
  // Without a query or condition the box asks its confirmText. A query that returns a row asks
  // that row's text, and NULL becomes an empty question; no row means save without asking. The
  // condition is a string holding a JSON list: "x" is no list, so the save goes through although
  // the scripted condition is true. With id_col 601 the column's config is used, which is empty
  // here, so the box of 501 is ignored.
  const Case cases[] = {
      {"no confirmBox", "{}", [] {}, "", nullptr},
      {"confirmed", R"({"confirmBox":{"confirmText":"Q"}})", [] {}, R"(,"confirm":true)", nullptr},
      {"no condition", R"({"confirmBox":{"confirmText":"Q"}})", [] {}, "", "Q"},
      {"a query without a row", R"({"confirmBox":{"confirmText":"Q","query":"test confirm none"}})", [] {}, "", nullptr},
      {"a query answering NULL", R"({"confirmBox":{"confirmText":"Q","query":"test confirm"}})", [] {}, "", ""},
      {"a query answering", R"({"confirmBox":{"confirmText":"Q","query":"test confirm"}})",
       [&] { db_->ScriptResult("test confirm", R"("Точно?")"); }, "", "Точно?"},
      {"a condition met", R"({"confirmBox":{"confirmText":"Q","condition":"[\"a\"]"}})",
       [&] { db_->ScriptResult("doc GetConditionResult", "true"); }, "", "Q"},
      {"a condition not met", R"({"confirmBox":{"confirmText":"Q","condition":"[\"a\"]"}})",
       [&] { db_->ScriptResult("doc GetConditionResult", "false"); }, "", nullptr},
      {"a condition that is no list", R"({"confirmBox":{"confirmText":"Q","condition":"x"}})",
       [&] { db_->ScriptResult("doc GetConditionResult", "true"); }, "", nullptr},
      {"the column decides", R"({"confirmBox":{"confirmText":"Q"}})", [] {}, R"(,"id_col":"601")", nullptr},
  };
  for (const auto& k : cases) {
    db_->ClearScripts();
    db_->ClearCalls();
    Config(501, k.config);
    k.script();
    auto r = Post(Body("501", "7", k.more));
    // A question and a completed save both answer code 0. What tells them apart is the confirmText
    // in the result and whether doc SaveParametr was called.
    ASSERT_EQ(r.Code(), 0) << k.name << " " << Json(r.body);
    if (k.asks) {
      EXPECT_EQ(Result(r), Json(boost::json::object{{"confirmText", k.asks}})) << k.name;
      EXPECT_TRUE(db_->Calls("doc SaveParametr").empty()) << k.name;
    } else {
      EXPECT_EQ(db_->Calls("doc SaveParametr").size(), 1u) << k.name;
    }
  }
  // The column's own box asks.
  Config(601, R"({"confirmBox":{"confirmText":"Столбец?"}})");
  EXPECT_EQ(Result(Post(Body("501", "7", R"(,"id_col":"601")"))), R"({"confirmText":"Столбец?"})");
  // The seven values of the query text, the value by its kind.
  Config(501, R"({"confirmBox":{"query":"test confirm"}})");
  // The names change on the way to the query: id_row arrives as id_obj_rlt_cnt and id_org as
  // id_grown. An array value is passed as its JSON text, while the number 7 below stays a number.
  Post(Body("501", R"([1,{"b":2}])", R"(,"id_row":"r1","id_org":"o1")"));
  // Compared as text, so the keys must stand in the order jsonb keeps them: shorter names first,
  // then by bytes, from vVl to id_obj_rlt_cnt.
  EXPECT_EQ(Json(LastSave("test confirm")),
            std::string(R"({"vVl":"[1,{\"b\":2}]","id_col":"","id_obj":")") + kDoc + R"(","userId":")" + user_ +
                R"(","id_prmt":"501","id_grown":"o1","id_obj_rlt_cnt":"r1"})");
  Post(Body("501", "7"));
  EXPECT_EQ(LastSave("test confirm").at("vVl"), 7);
  // The condition string is decoded before the call, so the function gets the list ["a","b"] and
  // not its text. A null value is passed as "".
  Config(501, R"({"confirmBox":{"condition":"[\"a\",\"b\"]"}})");
  Post(Body("501", "null"));
  auto cond = LastSave("doc GetConditionResult").as_object();
  EXPECT_EQ(cond.at("conditions"), boost::json::parse(R"(["a","b"])"));
  EXPECT_EQ(cond.at("vVl"), "");
}

TEST_F(Save, TheParameterIsLockedWhileItIsSaved) {
  // Free: taken, saved, released.
  ASSERT_EQ(Post(Body("502", R"("v")")).Code(), 0);
  EXPECT_EQ(Order({"param_lock", "doc SaveParametr", "param_unlock"}),
            (std::vector<std::string>{"param_lock", "doc SaveParametr", "param_unlock"}));
  // Lock and unlock must get identical arguments, or the release could miss the row that was
  // taken.
  EXPECT_EQ(LastSave("param_lock"), LastSave("param_unlock"));
  EXPECT_EQ(LastSave("param_unlock").at("user_id"), boost::json::value(user_));
  EXPECT_EQ(LastSave("param_unlock").at("id_prmt"), "502");
  EXPECT_EQ(db_->Scalar("select count(*) from param_lock"), "0");

  // Held by another user: the database's message, nothing saved, nothing released.
  db_->Exec("insert into param_lock values ($1, 502, $2)", {kDoc, kOther});
  db_->ClearCalls();
  auto held = Post(Body("502", R"("v")"));
  EXPECT_EQ(Json(held.body), R"({"code":2000,"msg":"Параметр редактирует другой пользователь"})");
  // Only the attempt to lock is recorded. An unlock here would be a release for a lock this
  // request never got.
  EXPECT_EQ(Order({"param_lock", "doc SaveParametr", "param_unlock"}), std::vector<std::string>{"param_lock"});
  db_->Exec("delete from param_lock");

  // Failing otherwise: the error.
  db_->ScriptRaise("param_lock", "сбой", "42000");
  auto failing = Post(Body("502", R"("v")"));
  EXPECT_EQ(failing.Code(), 4000);
  EXPECT_EQ(failing.Msg(), kParamFailed);
  // Unlike a failed save, a failed lock passes the database's text on in the errors.
  EXPECT_EQ(failing.Errors(), std::vector<std::string>{"сбой"});
  db_->ClearScripts();

  // Released on every way out.
  struct Way {
    const char* name;
    std::function<void()> script;
    int64_t code;
  };
  // Three exits after the lock was taken: by failure, by returning a question before any save, and
  // by the second save after a message.
  const Way ways[] = {
      {"the save fails", [&] { db_->ScriptRaise("doc SaveParametr", "сбой", "42000"); }, 4000},
      {"a question is asked", [&] { Config(502, R"({"oneClick":{"lock":true},"confirmBox":{"confirmText":"Q"}})"); }, 0},
      {"a message and a re-save", [&] { db_->ScriptRaise("doc SaveParametr", "M"); }, 2000},
  };
  for (const auto& w : ways) {
    db_->ClearScripts();
    db_->ClearCalls();
    // Resets the config before each script; otherwise the confirmBox of the second way would still
    // ask in the third, and no save would run.
    Config(502, R"({"oneClick":{"lock":true}})");
    w.script();
    EXPECT_EQ(Post(Body("502", R"("v")")).Code(), w.code) << w.name;
    EXPECT_EQ(db_->Calls("param_unlock").size(), 1u) << w.name;
    EXPECT_EQ(db_->Scalar("select count(*) from param_lock"), "0") << w.name;
  }
}

TEST_F(Save, ALockIsReleasedAlsoWhenTheConnectionBroke) {
  // The save query ends its own database session, so the connection it ran on can't carry the
  // release. The recorded unlock and the empty lock table show that it went through another one.
  db_->Exec(R"(update sys_sql_core set body = 'select pg_terminate_backend(pg_backend_pid())::text'
    where name = 'doc SaveParametr')");
  auto r = Post(Body("502", R"("v")"));
  EXPECT_EQ(r.Code(), 4000) << Json(r.body);
  EXPECT_EQ(db_->Calls("param_unlock").size(), 1u);
  EXPECT_EQ(db_->Scalar("select count(*) from param_lock"), "0");
}

// The save handler with a fake integration, on the same chain as the route tables.
class SaveIntegrations : public Save {
protected:
  void SetUp() override {
    Save::SetUp();
    // Records document, user and the number of locks at the moment it runs, which shows that the
    // lock is held during the integration. A returned string is handled like the result of a save;
    // nullopt means the integration has already written the answer to call.c. The lambda holds
    // this, which stays valid because router_ is a member of the same fixture.
    doc::Integrations fake{{"20003221", [this](doc::IntegrationCall& call) -> std::optional<std::string> {
                              ran_.push_back(call.docId + " " + call.userId + " locked:" +
                                             db_->Scalar("select count(*) from param_lock"));
                              if (answerItself_) {
                                response::Default(call.c, boost::json::value("сам"));
                                return std::nullopt;
                              }
                              return R"({"success":"Загружено","params":{}})";
                            }}};
    auto& program = kit_->Program();
    router_.Use(middleware::ClientInfo(nullptr));
    auto group = router_.Group("/api/v2/documents", {program.RequiresAuth(), program.NoMaint()});
    group.POST("/:idDoc/params/:idPrmt/save-param", doc::SaveParam(program, std::move(fake)));
  }
  Reply PostFake(const std::string& body) {
    // The path carries x and 1 for the ids; as in Post, the body decides which document and
    // parameter are meant.
    return ServeOn(router_, {"POST", "/api/v2/documents/x/params/1/save-param",
                             {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, body, kDefaultIP});
  }

  httpserver::Router router_;
  std::vector<std::string> ran_;
  // Read at each call and not at setup, so a test can switch the behaviour between two requests.
  bool answerItself_ = false;
};

TEST_F(SaveIntegrations, AFixedParameterRunsItsIntegrationInsteadOfTheSave) {
  // The box would ask "Q" before an ordinary save. The expected answer is the integration's own
  // message, so a fixed parameter runs without the question.
  Config(20003221, R"({"oneClick":{"lock":true},"confirmBox":{"confirmText":"Q"}})");
  auto r = PostFake(Body("20003221", R"("f.xlsx")"));
  EXPECT_EQ(r.Code(), 1000) << Json(r.body);
  EXPECT_EQ(r.Msg(), "Загружено");
  // success has moved into the message, as with a save's result; the rest stays under the
  // document's id.
  EXPECT_EQ(Result(r), Under(R"({"params":{}})"));
  EXPECT_EQ(ran_, std::vector<std::string>{std::string(kDoc) + " " + user_ + " locked:1"});
  EXPECT_EQ(Order({"param_lock", "doc SaveParametr", "param_unlock"}),
            (std::vector<std::string>{"param_lock", "param_unlock"}));

  answerItself_ = true;
  r = PostFake(Body("20003221", R"("f.xlsx")"));
  EXPECT_EQ(Json(r.body), R"({"code":0,"result":"сам"})");
  // Two in total, one for each request so far, since the calls weren't cleared in between. The
  // lock is released also when the integration answers itself.
  EXPECT_EQ(db_->Calls("param_unlock").size(), 2u);
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());

  // Other spellings are other parameters: saved.
  Config(20003221, R"({"oneClick":{"lock":true}})");
  // The id is matched as text against the key "20003221": neither the leading zero nor the
  // trailing space fits, though both read as the same number.
  for (const char* id : {"020003221", "20003221 "}) {
    db_->ClearCalls();
    r = PostFake(Body(id, R"("f.xlsx")"));
    EXPECT_EQ(r.Code(), 0) << id << " " << Json(r.body);
    EXPECT_EQ(db_->Calls("doc SaveParametr").size(), 1u) << id;
  }
  // Still the two runs from before the loop.
  EXPECT_EQ(ran_.size(), 2u);
}

TEST_F(Save, AFixedParameterRunsTheServersIntegration) {
  // Checks the server's own table first, so that a missing entry shows up here and not as a
  // puzzling answer below.
  ASSERT_EQ(doc::FixedIntegrations().count("20003221"), 1u);
  // The workbook import answers itself: here, that the document has no file.
  auto r = Post(Body("20003221", R"("f.xlsx")"));
  EXPECT_EQ(r.Code(), 4000) << Json(r.body);
  EXPECT_EQ(r.Msg(), "Не найден файл для загрузки");
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());
  EXPECT_EQ(db_->Calls("param_unlock").size(), 1u);
}

TEST_F(Save, TheBatch) {
  EXPECT_EQ(Batch("not json").Code(), 4006);
  // Valid JSON, but without id_obj it doesn't bind and gets the same code as text that isn't JSON.
  EXPECT_EQ(Batch(R"({"params":[{"id_param":"1","value":5}]})").Code(), 4006);
  // userId is replaced by the signed-in user, the unknown key note is passed through, and the
  // absent tables becomes null.
  auto r = Batch(std::string(R"({"id_obj":")") + kDoc + R"(","params":[{"id_param":"1","value":"5"}],"userId":"x","note":"n"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Result(r), Under("{}"));
  EXPECT_EQ(LastSave("pparam.save_params"),
            boost::json::parse(std::string(R"({"id_obj":")") + kDoc + R"(","params":[{"id_param":"1","value":"5"}],)" +
                               R"("tables":null,"userId":")" + user_ + R"(","note":"n"})"));
  struct Case {
    std::function<void()> script;
    int64_t code;
    const char* msg;
    std::string result;
  };
  // The batch treats results differently from a single save: success stays in the result with code
  // 0 and no message, and a raise without a third argument is a failure with 4002, not a message
  // followed by a re-save. Sorting keys and refusing on error or NULL are the same.
  const Case cases[] = {
      {[&] { db_->ScriptResult("pparam.save_params", R"({"error":"E"})"); }, 4000, "E", ""},
      {[&] { db_->ScriptResult("pparam.save_params", R"({"success":"S","b":{"y":1,"x":2}})"); }, 0, "",
       Under(R"({"b":{"x":2,"y":1},"success":"S"})")},
      {[&] { db_->ScriptNull("pparam.save_params"); }, 4000, kValueFailed, ""},
      {[&] { db_->ScriptRaise("pparam.save_params", "сбой"); }, 4002, kValueFailed, ""},
  };
  for (const auto& k : cases) {
    db_->ClearScripts();
    k.script();
    auto a = Batch(std::string(R"({"id_obj":")") + kDoc + R"("})");
    EXPECT_EQ(a.Code(), k.code) << Json(a.body);
    EXPECT_EQ(a.Msg(), k.msg) << Json(a.body);
    EXPECT_EQ(Result(a), k.result);
  }
  // The loop's bodies named only the document, so the missing params reached the database as null.
  EXPECT_EQ(LastSave("pparam.save_params").at("params"), nullptr);
}

}  // namespace
}  // namespace tarvik::testing
