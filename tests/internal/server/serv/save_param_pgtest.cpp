// Saving service values through both route tables with the real middlewares: the service id and
// the record the database gets, the confirmation, the result protocol of header and cell saves,
// the parameter lock, the undo of a refused save, the multi-object merges, and the table's
// filters as a condition (tests/fixtures/601_service_values.sql).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// These ids must match rows of the fixture: kOrg is sent with every Body(), kOther holds the lock
// against the caller, and kRow is the table row whose stored picks are merged.
constexpr const char* kOrg = "a1000000-0000-4000-8000-000000000510";
constexpr const char* kOther = "5a0e0000-0000-4000-8000-00000000d0f1";
constexpr const char* kRow = "5a0e0000-0000-4000-8000-0000000051a0";
constexpr const char* kParamFailed = "Ошибка при изменении параметра";
constexpr const char* kHeld = "Параметр редактирует другой пользователь";

// Tests post through Header() or Cell() and then look at three things: the answer, the calls the
// test database recorded, and the stored value. Scripts stand in for what a database function
// would return or raise.
class ServiceSave : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("serv_save", MaxConns()); }
  // Virtual so that a derived fixture can ask for a smaller pool. SetUp() runs after construction,
  // so the override is the one called.
  virtual int MaxConns() const { return 4; }

  // The body of a save of the service's parameter with the value (JSON).
  static std::string Body(const std::string& param, const std::string& value, const std::string& more = "") {
    // Both additions are pasted in as raw JSON: a text value brings its own quotes, and more has
    // to begin with a comma.
    return R"({"id_serv":"510","id_org":")" + std::string(kOrg) + R"(","id_param":")" + param + R"(","value":)" +
           value + more + "}";
  }
  // The path ids are not read: the body names service and parameter.
  Reply Header(const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/services/1/params/1/save-param", body);
  }
  Reply Cell(const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/services/1/tables/1/save-param", body);
  }
  // Gives the arguments of the latest recorded call, or a JSON null if there was none; reading a
  // key of that null then throws and fails the test.
  boost::json::value Last(const std::string& fn = "doc SaveParametr") {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
  // Replaces the whole configuration of the parameter, so settings from an earlier call do not
  // carry over.
  void Config(int id, const std::string& json) {
    db_->Exec("update p_serv set config = $2::jsonb where id_prmt = $1::bigint", {std::to_string(id), json});
  }
  // Filters the record of calls, in the order they ran, down to the named functions, so a test can
  // check a sequence without listing every other query.
  std::vector<std::string> Order(const std::vector<std::string>& fns) {
    std::vector<std::string> out;
    for (auto& row : db_->Query("select fn from test_calls order by id"))
      if (std::find(fns.begin(), fns.end(), *row[0]) != fns.end()) out.push_back(*row[0]);
    return out;
  }
  // An empty string means the answer has no "result" at all, which differs from a result of null,
  // printed as "null".
  static std::string Result(const Reply& r) {
    const auto* v = r.body.as_object().if_contains("result");
    return v ? Json(*v) : std::string();
  }
  // Answers nest their result under the service id, which is 510 throughout.
  static std::string Under(const std::string& object) { return R"({"510":)" + object + "}"; }
  std::string Stored(const std::string& param) {
    return db_->Scalar("select coalesce(vl, 'NULL') from test_service_values where id_serv = 510 and id_prmt = $1::bigint",
                       {param});
  }
};

TEST_F(ServiceSave, TheServiceIdAndTheRecordTheDatabaseGets) {
  for (const auto& base : kBothVersions) {
    // The service arrives as id_obj here, and a userId is sent along. The record must move the id
    // to id_serv, empty id_obj and carry the signed-in user instead.
    auto r = Header(R"({"id_obj":"510","id_param":"5101","value":"a","userId":"other"})", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Result(r), Under(R"({"params":{"5101":{"value":"a"}}})"));
    auto saved = Last();
    EXPECT_EQ(saved.at("id_obj"), "");
    EXPECT_EQ(saved.at("id_serv"), "510");
    EXPECT_EQ(saved.at("userId"), boost::json::value(user_));
    EXPECT_EQ(Stored("5101"), "a");
  }
  ASSERT_EQ(Header(Body("5101", R"("O'Brien")")).Code(), 0);
  // A quote in a text value reaches the database function doubled, while a number stays a JSON
  // number.
  EXPECT_EQ(Last().at("value"), "O''Brien");
  ASSERT_EQ(Header(Body("5101", "5")).Code(), 0);
  EXPECT_EQ(Last().at("value"), 5);

  // Only the server writes the condition the database runs.
  ASSERT_EQ(Header(Body("5101", R"("v")", R"(,"siblings":{"whereDynamicQuery":"1=1","x":1})")).Code(), 0);
  EXPECT_EQ(Last().at("siblings"), boost::json::parse(R"({"x":1})"));
  ASSERT_EQ(Cell(Body("5110", R"("v")", R"(,"siblings":{"whereDynamicQuery":"1=1"})")).Code(), 0);
  // With its only key removed, siblings is dropped altogether instead of being sent as an empty
  // object.
  EXPECT_FALSE(Last().as_object().contains("siblings"));

  // Cleared here so that the check after the loop covers just the three bad bodies.
  db_->ClearCalls();
  for (const char* body : {"not json", "[1]", R"({"id_param":5101})"}) {
    auto r = Header(body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
  }
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());
}

TEST_F(ServiceSave, TheConfirmationComesBeforeTheLock) {
  // Question and lock are both set on one parameter, so the record of calls can show which comes
  // first.
  Config(5102, R"({"confirmBox":{"confirmText":"Q"},"oneClick":{"lock":true}})");
  auto asked = Header(Body("5102", R"("v")"));
  EXPECT_EQ(Json(asked.body), R"({"code":0,"result":{"confirmText":"Q"}})");
  // An unanswered question must not touch the lock: the user may never confirm, and nothing would
  // then release it.
  EXPECT_TRUE(Order({"param_lock_service", "doc SaveParametr", "param_unlock_service"}).empty());
  ASSERT_EQ(Header(Body("5102", R"("v")", R"(,"confirm":true)")).Code(), 0);
  EXPECT_EQ(Stored("5102"), "v");

  // With a list of conditions the question is asked only if the database says they are met.
  // Unscripted they are not, so "w" is saved at once; scripted true, "x" is held back and "w"
  // stays.
  Config(5102, R"({"confirmBox":{"confirmText":"Q","condition":["c"]}})");
  db_->ClearCalls();
  ASSERT_EQ(Header(Body("5102", R"("w")")).Code(), 0);  // not met
  EXPECT_EQ(Stored("5102"), "w");
  auto condition = Last("serv GetConditionResult");
  EXPECT_EQ(condition.at("id_serv"), "510");
  EXPECT_EQ(condition.at("conditions"), boost::json::parse(R"(["c"])"));
  EXPECT_EQ(condition.at("userId"), boost::json::value(user_));
  db_->ScriptResult("serv GetConditionResult", "true");
  EXPECT_EQ(Json(Header(Body("5102", R"("x")")).body), R"({"code":0,"result":{"confirmText":"Q"}})");
  EXPECT_EQ(Stored("5102"), "w");

  // A condition that is a plain text and no list does not lead to a question: the value is saved.
  Config(5102, R"({"confirmBox":{"confirmText":"Q","condition":"x"}})");
  ASSERT_EQ(Header(Body("5102", R"("y")")).Code(), 0);
  EXPECT_EQ(Stored("5102"), "y");

  // A cell's column with a suffix is not asked about, but its number decides the merge.
  Config(5112, R"({"saveTableColumn":"picked","confirmBox":{"confirmText":"Q"}})");
  auto cell = Cell(Body("5110", R"("[{\"id\":\"a\",\"label\":\"A\"}]")", R"(,"id_col":"5112_a")"));
  ASSERT_EQ(cell.Code(), 0) << Json(cell.body);
  // The list shrinks to its ids because 5112, the number before the suffix, names the column with
  // saveTableColumn. The same configuration's confirmBox did not stop the save.
  EXPECT_EQ(Last().at("value"), "a");
}

TEST_F(ServiceSave, TheResultDecidesTheAnswer) {
  struct Case {
    const char* name;
    bool cell;
    std::function<void()> script;
    int64_t code;
    const char* msg;
    // Empty where the answer must have no "result" key.
    std::string result;
  };
  // An error outranks a warning, and a warning outranks success, which then stays in the result.
  // Info is the code and message for a header but part of the result for a cell. The no-row case
  // changes the stored statement itself; keep it last unless the statement is put back, since the
  // loop clears only scripts and recorded calls.
  const Case cases[] = {
      {"warning before success", false,
       [&] { db_->ScriptResult("doc SaveParametr", R"({"warning":"w","success":"s"})"); }, 2000, "w",
       Under(R"({"success":"s"})")},
      {"info of a header", false, [&] { db_->ScriptResult("doc SaveParametr", R"({"info":"i"})"); }, 3000, "i",
       Under("{}")},
      {"info of a cell", true, [&] { db_->ScriptResult("doc SaveParametr", R"({"info":"i"})"); }, 0, "",
       Under(R"({"info":"i"})")},
      {"success of a cell", true,
       [&] { db_->ScriptResult("doc SaveParametr", R"({"success":"s","reload":[],"refreshMenu":true})"); }, 1000, "s",
       Under(R"({"refreshMenu":true,"reload":[]})")},
      {"error", true, [&] { db_->ScriptResult("doc SaveParametr", R"({"error":"E","warning":"w"})"); }, 4000, "E", ""},
      {"NULL", false, [&] { db_->ScriptNull("doc SaveParametr"); }, 0, "", Under("null")},
      {"a message, undone", false,
       [&] {
         // Raised without a code, the text is a message for the user: the save is undone through
         // pparam.save, whose answer becomes the result.
         db_->ScriptRaise("doc SaveParametr", "M");
         db_->ScriptResult("pparam.save", R"({"x":1})");
       },
       2000, "M", Under(R"({"x":1})")},
      {"a message, the undo's error", false,
       [&] {
         // An error returned by the undo replaces the first message, so the user sees "E" and not
         // "M".
         db_->ScriptRaise("doc SaveParametr", "M");
         db_->ScriptResult("pparam.save", R"({"error":"E"})");
       },
       4000, "E", ""},
      {"a message, a failed undo", false,
       [&] {
         db_->ScriptRaise("doc SaveParametr", "M");
         // With this code the raise counts as a failure: its text is not shown, and the answer has
         // the general message with a code of its own, 4002.
         db_->ScriptRaise("pparam.save", "сбой", "42000");
       },
       4002, kParamFailed, ""},
      {"a failed save", false, [&] { db_->ScriptRaise("doc SaveParametr", "сбой", "42000"); }, 4000, kParamFailed, ""},
      {"no row", false,
       [&] { db_->Exec("update sys_sql_core set body = 'select 1 where false' where name = 'doc SaveParametr'"); }, 0,
       "", Under("null")},
  };
  db_->ClearScripts();
  db_->ClearCalls();
  // Checked before the loop, because each round clears the recorded calls.
  db_->ScriptRaise("doc SaveParametr", "M");
  db_->ScriptResult("pparam.save", R"({"x":1})");
  ASSERT_EQ(Header(Body("5101", R"("v")")).Code(), 2000);
  // This flag is what makes the second call an undo: it asks for the old value back.
  EXPECT_EQ(Last("pparam.save").at("oldValue"), true);
  EXPECT_EQ(Last("pparam.save").at("id_serv"), "510");
  for (const auto& k : cases) {
    db_->ClearScripts();
    db_->ClearCalls();
    // The script has to be set after the clearing above and before the request.
    k.script();
    auto r = k.cell ? Cell(Body("5110", R"("v")", R"(,"id_row":"r1","id_col":"5101")")) : Header(Body("5101", R"("v")"));
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
    EXPECT_EQ(Result(r), k.result) << k.name;
  }
}

TEST_F(ServiceSave, TheParameterIsLockedWhileItIsSaved) {
  ASSERT_EQ(Header(Body("5103", R"("v")")).Code(), 0);
  EXPECT_EQ(Order({"param_lock_service", "doc SaveParametr", "param_unlock_service"}),
            (std::vector<std::string>{"param_lock_service", "doc SaveParametr", "param_unlock_service"}));
  // Lock and release get identical arguments, so the release can only concern the same service,
  // parameter and user.
  EXPECT_EQ(Last("param_lock_service"), Last("param_unlock_service"));
  EXPECT_EQ(Last("param_unlock_service"),
            boost::json::parse(R"({"id_serv":"510","id_prmt":"5103","user_id":")" + user_ + R"("})"));
  EXPECT_EQ(db_->Scalar("select count(*) from test_service_lock"), "0");

  // Held by another user: the message, nothing saved, the release still runs.
  db_->Exec("insert into test_service_lock values (510, 5103, $1)", {kOther});
  // The first save's calls are cleared, so the sequence below belongs to the refused request
  // alone.
  db_->ClearCalls();
  auto held = Header(Body("5103", R"("w")"));
  EXPECT_EQ(Json(held.body), std::string(R"({"code":2000,"msg":")") + kHeld + R"("})");
  EXPECT_EQ(Order({"param_lock_service", "doc SaveParametr", "param_unlock_service"}),
            (std::vector<std::string>{"param_lock_service", "param_unlock_service"}));
  EXPECT_EQ(db_->Scalar("select count(*) from test_service_lock"), "1");  // not the caller's to release
  db_->Exec("delete from test_service_lock");

  db_->ScriptRaise("param_lock_service", "сбой", "42000");
  db_->ClearCalls();
  auto failing = Header(Body("5103", R"("w")"));
  EXPECT_EQ(failing.Code(), 4000);
  EXPECT_EQ(failing.Msg(), kParamFailed);
  // A lock that fails to be taken is treated like one that is held as far as the order goes: no
  // save, but the release runs all the same.
  EXPECT_EQ(Order({"param_lock_service", "doc SaveParametr", "param_unlock_service"}),
            (std::vector<std::string>{"param_lock_service", "param_unlock_service"}));
  // Still the value of the first save; neither the held lock nor the failing one let "w" through.
  EXPECT_EQ(Stored("5103"), "v");
}

TEST_F(ServiceSave, MultiObjectValuesAreMerged) {
  const std::string a = "5a0e0000-0000-4000-8000-0000000051a1", b = "5a0e0000-0000-4000-8000-0000000051a2",
                    c = "5a0e0000-0000-4000-8000-0000000051a3", stray = "5a0e0000-0000-4000-8000-0000000051ff";
  // Three ids become objects, while stray gets no row anywhere and so shows how unknown ids are
  // handled.
  for (const auto& id : {a, b, c}) db_->Exec("insert into object (id_obj, id_cls, act) values ($1, 501, 1)", {id});
  // The stored list repeats a on purpose: a,b,a merged with c has to come out as a,b,c.
  db_->Exec("insert into test_service_picks values ($1, $2, $3, $4::uuid[])",
            {kRow, user_, kOrg, "{" + a + "," + b + "," + a + "}"});
  // Header 1500028: the stored ids and the value, distinct.
  auto header = Header(Body("5105", "\"" + c + "\"", R"(,"id_col":"5105","id_row":")" + std::string(kRow) + "\""));
  ASSERT_EQ(header.Code(), 0) << Json(header.body);
  EXPECT_EQ(Last().at("value"), boost::json::value(a + "," + b + "," + c));
  // No row remains: the siblings' ids and the value.
  header = Header(Body("5105", "\"" + stray + "\"",
                       R"(,"id_col":"5105","id_row":"5a0e0000-0000-4000-8000-0000000051a9","siblings":{"5105":[{"id":"s1"}]})"));
  ASSERT_EQ(header.Code(), 0) << Json(header.body);
  EXPECT_EQ(Last().at("value"), boost::json::value(stray + ",s1"));  // distinct, in text order
  // A picked list: its ids, no merge statement (the text is no uuid).
  ASSERT_EQ(Header(Body("5105", R"("[{\"id\":\"a\",\"label\":\"A\"},{\"id\":\"b\",\"label\":\"B\"}]")",
                        R"(,"id_col":"5105")"))
                .Code(),
            0);
  // A text holding a JSON list of picked items is reduced to their ids, joined by commas.
  EXPECT_EQ(Last().at("value"), "a,b");

  // Header 1500038 over orc rows: the row's linked rows that are rows, and the value.
  const std::string r1 = "5a0e0000-0000-4000-8000-0000000051b1", r2 = "5a0e0000-0000-4000-8000-0000000051b2";
  // r1 links only to stray, which is no row, and r2 links to nothing. Merging r1's links with the
  // value r2 therefore leaves r2 alone.
  db_->Exec("insert into object_relation_count (id_obj_rlt_cnt, id_obj_own, id_prmt, linked_rows) values "
            "($1, $3, 5106, $4::uuid[]), ($2, $3, 5106, null)",
            {r1, r2, a, "{" + stray + "}"});
  auto rows = Header(Body("5106", "\"" + r2 + "\"",
                          R"(,"id_obj":")" + a + R"(","id_col":"5106","id_row":")" + r1 + "\""));
  ASSERT_EQ(rows.Code(), 0) << Json(rows.body);
  EXPECT_EQ(Last().at("value"), boost::json::value(r2));

  // Cell 1500042: the JSON list of the row and the value.
  db_->Exec("insert into object_relation_count_service (id_obj_rlt_cnt, id_serv, id_pers, id_prmt, picked) values "
            "($1, 510, $2, 5110, '[\"x\",\"y\"]')",
            {kRow, user_});
  auto cell = Cell(Body("5110", R"("z")", R"(,"id_col":"5112","id_row":")" + std::string(kRow) + "\""));
  ASSERT_EQ(cell.Code(), 0) << Json(cell.body);
  // The value is appended to the row's stored list, which keeps its order.
  EXPECT_EQ(Last().at("value"), "x,y,z");
  // Cell 1500028: the siblings' list and the value's object.
  cell = Cell(Body("5110", R"("{\"id\":\"q\"}")",
                   R"(,"id_col":"5111_x","siblings":{"5111_x":[{"id":"p"},{"id":"q"}]})"));
  ASSERT_EQ(cell.Code(), 0) << Json(cell.body);
  // The value is a text with a single JSON object, of which the id counts. Since q is already
  // among the siblings, it is not added twice. The siblings are found under the full column name
  // with its suffix.
  EXPECT_EQ(Last().at("value"), "p,q");

  // Refused: a row-list column over another table, a column name that is no plain name, a list
  // value that is no text.
  db_->ClearCalls();
  struct Refused {
    const char* name;
    bool cell;
    std::string body;
  };
  // A column name becomes part of the statement and cannot be bound as a value, so only plain
  // names are accepted. The last body sends a real JSON list, unlike the picked list above, which
  // came as text.
  const Refused refused[] = {
      {"first face not orc", false, Body("5107", "\"" + r2 + "\"", R"(,"id_col":"5107")")},
      {"x;drop", true, Body("5110", R"("z")", R"(,"id_col":"5113")")},
      {"no text", false, Body("5105", "[1]", R"(,"id_col":"5105")")},
  };
  for (const auto& k : refused) {
    auto r = k.cell ? Cell(k.body) : Header(k.body);
    EXPECT_EQ(r.Code(), 4000) << k.name;
    EXPECT_EQ(r.Msg(), kParamFailed) << k.name;
  }
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());
}

TEST_F(ServiceSave, TheTableFiltersBecomeTheDatabasesCondition) {
  // The filter's caption is looked up among these column descriptions, so "Имя" has to be one of
  // them.
  db_->ScriptResult("getParamASPV2",
                    R"([{"id":5121,"name":"Имя","id_prmt":"5121","type":"text","dostup":{"visible":true}}])");
  auto r = Header(Body("5104", R"("v")", R"(,"customFilter":{"Имя":"O'Brien"},"siblings":{"whereDynamicQuery":"1=1"})"));
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const std::string where(Last().at("siblings").at("whereDynamicQuery").as_string());
  // The quote is doubled twice: once when O'Brien is written into the condition, and again because
  // the condition is itself a text value of the record.
  EXPECT_NE(where.find("'%O''''Brien%'"), std::string::npos) << where;
  // The condition sent by the client is replaced, not extended.
  EXPECT_EQ(where.find("1=1"), std::string::npos) << where;
  auto aspv2 = Last("getParamASPV2");
  // The columns are asked for by the service's object id, not by its number 510.
  EXPECT_EQ(aspv2.at("idservobj"), "5e000000-0000-4000-8000-000000000510");
  EXPECT_EQ(aspv2.at("id_prmt"), 5104);
}

class ServiceSaveSmallPool : public ServiceSave {
protected:
  // Fewer connections than requests, so a save that held one connection while waiting for another
  // could block the rest.
  int MaxConns() const override { return 2; }
};

// Each request takes the lock and also builds a condition from the filters, two steps that both
// need the database. If they used separate connections, two requests could each hold one of the
// two and wait for the other.
TEST_F(ServiceSaveSmallPool, EightLockedSavesSideBySide) {
  db_->ScriptResult("getParamASPV2",
                    R"([{"id":5121,"name":"Имя","id_prmt":"5121","type":"text","dostup":{"visible":true}}])");
  std::vector<std::thread> calls;
  // Sized before the threads start: each writes only its own element, and the vector never moves,
  // so no mutex is needed.
  std::vector<Reply> replies(8);
  for (size_t i = 0; i < replies.size(); ++i)
    calls.emplace_back([&, i] { replies[i] = Header(Body("5104", R"("v")", R"(,"customFilter":{"Имя":"x"})")); });
  // All threads must end before the replies are read, and before the locals they refer to go out
  // of scope.
  for (auto& t : calls) t.join();
  for (const auto& r : replies) EXPECT_EQ(r.Code(), 0) << r.raw;
  // One release for each request, and no lock row left at the end.
  EXPECT_EQ(db_->Calls("param_unlock_service").size(), 8u);
  EXPECT_EQ(db_->Scalar("select count(*) from test_service_lock"), "0");
}

}  // namespace
}  // namespace tarvik::testing
