// Rows of document tables through both route tables with the real middlewares: the right to the
// table, adding empty rows, chosen objects and new objects (in one transaction), deleting rows,
// adding every row of a selection list (with a fake list source) and saving one cell, with the
// result protocol each of them honours.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "internal/server/doc/table_changes.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/response/response.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000e001";
constexpr const char* kOrg = "5a0e0000-0000-4000-8000-00000000e0a1";
constexpr const char* kOtherOrg = "5a0e0000-0000-4000-8000-00000000e0a2";
constexpr const char* kStage = "5a0e0000-0000-4000-8000-00000000e0b1";
// Tests expect this organisation in place of the document's or the request's own whenever the
// class is system-wide, so it must equal the value the handlers use.
constexpr const char* kSystemOrg = "b8eaab30-0ba9-4fb4-99d8-2284eb9816d3";
// Expected alone when the database error is not meant for the user, and as a prefix when it is: "
// M" after a refused row, " [br]M" after a refused creation.
constexpr const char* kAddFailed = "Возникла ошибка при добавлении строки";
constexpr const char* kParamFailed = "Ошибка при изменении параметра";

// Tables of the document (class 501): 700 plain, 701 a "parameter" table, 702 rows that are new
// objects of class 900 (values copied from the document), 703 of the system-wide class 901.
class TableRows : public WorkspaceTest {
protected:
  // The workspace has to be opened first, since the inserts below go through its database.
  void SetUp() override {
    OpenWorkspace("table_changes");
    // The organisation and stage stored here come back as arguments of the right checks, so those
    // tests prove that they are read from the document and not from the request.
    db_->Exec("insert into object (id_obj, id_cls, act, id_grown, id_stage) values ($1, 501, 1, $2, $3)",
              {kDoc, kOrg, kStage});
    db_->Exec(R"(insert into classification (id_cls, name, system_wide) values (501, 'Заказ', false),
      (900, 'Строка', false), (901, 'Общая строка', true))");
    // Parameters 9001 to 9004 belong to class 900 and point through id_prmt_root at the document's
    // parameters 5011 to 5013, which name the table and column of the value. Only 9001 and 9002
    // are copied to a new object: 9003 leads to op_text, and 9004 sits under 100 instead of
    // 178830.
    db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config, id_cls, id_prmt_own, id_prmt_root, tbl_prmt,
        attr_prmt) values
      (700, 0, '{}', 501, null, null, null, null),
      (701, 0, '{"saveTable":"parameter"}', 501, null, null, null, null),
      (702, 0, '{"id_cls_root":[900]}', 501, null, null, null, null),
      (703, 0, '{"id_cls_root":[901]}', 501, null, null, null, null),
      (5011, 0, '{}', 501, null, null, 'op_num', 'vl'),
      (5012, 0, '{}', 501, null, null, 'op_num', 'vl'),
      (5013, 0, '{}', 501, null, null, 'op_text', 'vl'),
      (9001, 0, '{}', 900, 178830, 5011, null, null),
      (9002, 0, '{}', 900, 178830, 5012, null, null),
      (9003, 0, '{}', 900, 178830, 5013, null, null),
      (9004, 0, '{}', 900, 100, 5011, null, null))");
    // The 77 is what the "parameter" table functions later receive as id_cls. The other two
    // values, 10 and 20.5, are the ones copied into a new object.
    db_->Exec("insert into op_num (id_obj, id_prmt, vl) values ($1, 20002616, 77), ($1, 5011, 10), ($1, 5012, 20.5)",
              {kDoc});
  }

  // Adding and deleting share one address and differ only in the HTTP method.
  Reply Add(const std::string& body, int table = 700, const std::string& base = "/api/v2") {
    return As("POST", base + "/doc/tableRows/" + kDoc + "/" + std::to_string(table), body);
  }
  Reply Del(const std::string& body, int table = 700, const std::string& base = "/api/v2") {
    return As("DELETE", base + "/doc/tableRows/" + kDoc + "/" + std::to_string(table), body);
  }
  // JSON null stands for "not called", so comparing the result with an expected object fails
  // cleanly instead of reading the back of an empty list.
  boost::json::value Last(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
  std::vector<boost::json::value> All(const std::string& fn) {
    std::vector<boost::json::value> out;
    for (const auto& c : db_->Calls(fn)) out.push_back(boost::json::parse(c));
    return out;
  }
  // Calls of any row function.
  size_t RowCalls() {
    // This list is what "nothing happened" rests on: a row function missing from it could be
    // called without the zero checks noticing, so extend it together with the handlers.
    size_t n = 0;
    for (const char* fn : {"pparam.table_add_rows_parameter", "pparam.table_add_rows_empty_jsonb",
                           "pparam.table_add_rows_jsonb", "pparam.table_del_row_parameter", "pparam.table_del_row",
                           "pobj.create_new_object", "pparam.save", "doc tableAddAll"})
      n += db_->Calls(fn).size();
    return n;
  }
  // An absent result gives an empty string, which keeps it apart from a result that is present but
  // null.
  std::string Result(const Reply& r) {
    const auto* v = r.body.as_object().if_contains("result");
    return v ? Json(*v) : std::string();
  }
  // Row answers are keyed by the document's id, so the expected object is wrapped once more: "{}"
  // becomes an object whose single key is kDoc.
  static std::string Under(const std::string& object) { return std::string(R"({")") + kDoc + R"(":)" + object + "}"; }
  std::string Objects() { return db_->Scalar("select count(*) from object"); }
  // Only scripts and recorded calls go; rows written to the database stay. Tests that count
  // objects or values therefore compare with a count taken earlier.
  void Reset() {
    db_->ClearScripts();
    db_->ClearCalls();
  }
};

TEST_F(TableRows, WithoutTheRightNothingChanges) {
  // A missing right is not reported as an error: the code is 0 and an empty "reload" list takes
  // the place of the result.
  const std::string reload = std::string(R"({"code":0,"result":)") + Under(R"({"reload":[]})") + "}";
  struct Case {
    const char* name;
    std::function<void()> script;
    bool add;
    std::string answer;
  };
  // The two rights fail differently. An error while asking for the delete right counts as having
  // none and gives the reload answer, while an error on the table right is a failed query with
  // 4002. An empty answer in a case selects that second check. The string "yes" shows that only a
  // real boolean grants the right.
  const Case cases[] = {
      {"no right to the table", [&] { db_->ScriptResult("doc GetDostup", "false"); }, true, reload},
      {"a right that is no flag", [&] { db_->ScriptResult("doc GetDostup", R"("yes")"); }, false, reload},
      {"no right to add", [&] { db_->ScriptResult("doc GetAdd", "false"); }, true, reload},
      {"the delete right fails", [&] { db_->ScriptRaise("doc GetDelTable", "сбой", "42000"); }, false, reload},
      {"the table right fails", [&] { db_->ScriptRaise("doc GetDostup", "сбой", "42000"); }, true, ""},
  };
  for (const auto& k : cases) {
    Reset();
    k.script();
    auto r = k.add ? Add(R"({"count":1,"objects":[],"mode":0})") : Del(R"({"rows":["r1"]})");
    if (k.answer.empty()) {
      EXPECT_EQ(r.Code(), 4002) << k.name << " " << Json(r.body);
      EXPECT_EQ(r.Errors(), std::vector<std::string>{"сбой"}) << k.name;
    } else {
      EXPECT_EQ(Json(r.body), k.answer) << k.name;
    }
    // Checked for each case, so a refused right must stop the request before any row function
    // runs, not merely change the answer.
    EXPECT_EQ(RowCalls(), 0u) << k.name;
  }
  // What the right is asked with.
  Reset();
  ASSERT_EQ(Add(R"({"count":1,"objects":[],"mode":0})").Code(), 0);
  // Mind the names: IdCls carries the document's id, while the class number 501 travels in id_kls.
  EXPECT_EQ(Last("doc GetDostup"), boost::json::parse(std::string(R"({"userId":")") + user_ + R"(","IdGrown":")" +
                                                      kOrg + R"(","IdCls":")" + kDoc + R"(","id_kls":501,)" +
                                                      R"("CurrentStage":")" + kStage + R"(","idprmt":700})"));
  // Fields are checked singly here, so further arguments would not break the test. An addition has
  // no row yet, and idrow is sent as an empty string.
  auto add = Last("doc GetAdd").as_object();
  EXPECT_EQ(add.at("idObj"), kDoc);
  EXPECT_EQ(add.at("idPrmt"), 700);
  EXPECT_EQ(add.at("idGrown"), kOrg);
  EXPECT_EQ(add.at("userId"), boost::json::value(user_));
  EXPECT_EQ(add.at("idrow"), "");
}

TEST_F(TableRows, TheKindsOfAddition) {
  struct Case {
    const char* body;
    int table;
    const char* fn;
    std::string args;
  };
  const std::string u = user_;
  const std::string d = kDoc;
  // Mode 0 with no usable objects adds "count" empty rows, and a value of "objects" that is no
  // array counts as none. Mode 1 goes to the other function even with an empty list. Table 701
  // ignores the count and sends only the class. In the last case four of eight entries survive:
  // numbers, null, and objects flagged notselectable, bare or inside an array, are dropped, but
  // the flag must be true, so "no" keeps its object. The rest are joined with commas, keys sorted.
  const Case cases[] = {
      {R"({"count":3,"objects":[],"mode":0})", 700, "pparam.table_add_rows_empty_jsonb",
       R"({"id_obj":")" + d + R"(","id_prmt":700,"userId":")" + u + R"(","countrow":3})"},
      {R"({"count":2})", 700, "pparam.table_add_rows_empty_jsonb",
       R"({"id_obj":")" + d + R"(","id_prmt":700,"userId":")" + u + R"(","countrow":2})"},
      {R"({"count":2,"objects":"x","mode":0})", 700, "pparam.table_add_rows_empty_jsonb",
       R"({"id_obj":")" + d + R"(","id_prmt":700,"userId":")" + u + R"(","countrow":2})"},
      {R"({"objects":[],"mode":1})", 700, "pparam.table_add_rows_jsonb",
       R"({"id_obj":")" + d + R"(","id_prmt":700,"ids":"","userId":")" + u + R"("})"},
      {R"({"count":5,"objects":[],"mode":0})", 701, "pparam.table_add_rows_parameter", R"({"id_cls":77})"},
      {R"({"objects":["x",{"notselectable":true},5,[{"id":"a"}],null,{"b":1,"a":"y","notselectable":"no"},
         [{"id":"c","notselectable":true}],[1,{"id":"e"}]],"mode":0})",
       700, "pparam.table_add_rows_jsonb",
       R"({"id_obj":")" + d + R"(","id_prmt":700,"ids":"\"x\",[{\"id\":\"a\"}],{\"a\":\"y\",\"b\":1,\"notselectable\":\"no\"},[1,{\"id\":\"e\"}]","userId":")" +
           u + R"("})"},
  };
  for (const auto& k : cases) {
    Reset();
    auto r = Add(k.body, k.table);
    EXPECT_EQ(Json(r.body), R"({"code":0,"result":"OK"})") << k.body;
    EXPECT_EQ(Last(k.fn), boost::json::parse(k.args)) << k.body;
    // Exactly one call in total, so a request cannot have used a second row function besides the
    // expected one.
    EXPECT_EQ(RowCalls(), 1u) << k.body;
  }
  // An array as the body, a count given as text, a fractional mode and broken JSON are all stopped
  // by the body check.
  for (const char* body : {"[1]", R"({"count":"3"})", R"({"mode":1.5})", "not json"}) {
    auto r = Add(body);
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.status, 422) << body;
  }
}

TEST_F(TableRows, ANewObjectWithTheDocumentsValues) {
  // Objects created for the first base remain when the second runs, so the total is compared only
  // after the loop.
  const std::string before = Objects();
  for (const auto& base : kBothVersions) {
    Reset();
    // Mode 3 takes the organisation from "org" in the body; it is deliberately different from the
    // document's kOrg to tell the two apart.
    auto r = Add(std::string(R"({"mode":3,"org":")") + kOtherOrg + R"("})", 702, base);
    ASSERT_EQ(Json(r.body), R"({"code":0,"result":"OK"})") << base;
    auto created = Last("pobj.create_new_object");
    EXPECT_EQ(created, boost::json::parse(std::string(R"({"id_cls":900,"userId":")") + user_ + R"(","id_org":")" +
                                          kOtherOrg + R"("})"));
    // The values of the op_num pairs under 178830, in order; 9003 (op_text) and 9004 (another
    // group) are not copied.
    auto saves = All("pparam.save");
    ASSERT_EQ(saves.size(), 2u) << base;
    // The new object's id is generated on creation, so it is taken from the recorded call that
    // added the row and then used to check the saves and the stored data.
    const std::string newId = db_->Scalar(
        "select args ->> 'ids' from test_calls where fn = 'pparam.table_add_rows_jsonb' order by id desc limit 1");
    // Numbers read from op_num are passed on as text: 10 becomes "10", addressed to the new
    // object's parameter 9001, not to 5011.
    EXPECT_EQ(saves[0], boost::json::parse(R"({"id_obj":")" + newId + R"(","id_param":9001,"value":"10"})"));
    EXPECT_EQ(saves[1], boost::json::parse(R"({"id_obj":")" + newId + R"(","id_param":9002,"value":"20.5"})"));
    EXPECT_EQ(Last("pparam.table_add_rows_jsonb"),
              boost::json::parse(std::string(R"({"id_obj":")") + kDoc + R"(","id_prmt":702,"ids":")" + newId +
                                 R"(","userId":")" + user_ + R"("})"));
    EXPECT_EQ(db_->Scalar("select id_grown::text from object where id_obj = $1", {newId}), kOtherOrg);
    // Beyond the recorded calls this checks the stored data: the two values, in parameter order,
    // join to "10,20.5".
    EXPECT_EQ(db_->Scalar("select string_agg(vl, ',' order by id_prmt) from op_vl where id_obj = $1", {newId}), "10,20.5");
  }
  // One object for each of the two bases.
  EXPECT_EQ(std::stoi(Objects()), std::stoi(before) + 2);

  // Mode 2: the document's organisation; a system-wide class: the system organisation.
  Reset();
  // In mode 2 the "org" of the body has no effect, even when it is no UUID.
  ASSERT_EQ(Add(R"({"mode":2,"org":"ignored"})", 702).Code(), 0);
  EXPECT_EQ(Last("pobj.create_new_object").at("id_org"), kOrg);
  Reset();
  // For class 901 the system organisation wins even over an organisation named explicitly in mode
  // 3.
  ASSERT_EQ(Add(std::string(R"({"mode":3,"org":")") + kOtherOrg + R"("})", 703).Code(), 0);
  EXPECT_EQ(Last("pobj.create_new_object").at("id_org"), kSystemOrg);
  EXPECT_EQ(Last("pobj.create_new_object").at("id_cls"), 901);
  EXPECT_TRUE(db_->Calls("pparam.save").empty());  // class 901 has no pairs
}

TEST_F(TableRows, ANewObjectThatFailsLeavesNothing) {
  // A save of the second value that fails.
  db_->ExecScript(R"(create function test_refuse_value() returns trigger language plpgsql as $$
    begin if new.vl = '20.5' then raise exception 'значение не сохранено' using errcode = '23514'; end if; return new; end $$;
    create trigger test_refuse before insert on op_vl for each row execute function test_refuse_value();)");
  struct Case {
    const char* name;
    std::function<void()> script;
    int table;
    int64_t code;
    std::string msg;
  };
  // The trigger refuses only 20.5, so the first case fails after the object and the value 10 are
  // written, which is what makes the rollback visible. Table 700 names no class. The cases that
  // fail at the row step use table 703, whose class copies no values, so the trigger cannot
  // interfere.
  const Case cases[] = {
      {"the second value", [] {}, 702, 4002, "Возникла ошибка при выполнении запроса"},
      {"no class", [] {}, 700, 4000, "Ошибка! Не удалось определить класс"},
      {"a message of create", [&] { db_->ScriptRaise("pobj.create_new_object", "M"); }, 702, 4000,
       std::string(kAddFailed) + " [br]M"},
      {"create fails", [&] { db_->ScriptRaise("pobj.create_new_object", "сбой", "42000"); }, 702, 4002,
       "Возникла ошибка при выполнении запроса"},
      {"create gives NULL", [&] { db_->ScriptNull("pobj.create_new_object"); }, 703, 4000, kAddFailed},
      {"the row is refused", [&] { db_->ScriptRaise("pparam.table_add_rows_jsonb", "M"); }, 703, 4000,
       std::string(kAddFailed) + " M"},
      {"the row fails", [&] { db_->ScriptRaise("pparam.table_add_rows_jsonb", "сбой", "42000"); }, 703, 4000,
       kAddFailed},
  };
  for (const auto& k : cases) {
    Reset();
    // Both counts are taken anew for each case, before its script runs, and must be unchanged
    // afterwards: object, values and row share one transaction.
    const std::string objects = Objects();
    const std::string values = db_->Scalar("select count(*) from op_vl");
    k.script();
    auto r = Add(R"({"mode":2})", k.table);
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
    EXPECT_EQ(Objects(), objects) << k.name;
    EXPECT_EQ(db_->Scalar("select count(*) from op_vl"), values) << k.name;
  }
}

TEST_F(TableRows, AdditionsThatFail) {
  // P0001 is the code PL/pgSQL gives a plain RAISE EXCEPTION, and its text is shown to the user.
  // With 42000 the text is withheld, though the answer's code stays 4000.
  const std::pair<const char*, std::string> cases[] = {{"P0001", std::string(kAddFailed) + " M"}, {"42000", kAddFailed}};
  for (const auto& [state, msg] : cases) {
    Reset();
    db_->ScriptRaise("pparam.table_add_rows_empty_jsonb", "M", state);
    auto r = Add(R"({"count":1})");
    EXPECT_EQ(Json(r.body), std::string(R"({"code":4000,"msg":")") + msg + R"("})") << state;
  }
  // The class of a "parameter" table cannot be read.
  Reset();
  // With the column renamed, the 77 stored for the document can no longer be read. Adding reports
  // that as a failed query, 4002, and deleting as its own general 4000. The rename is not undone,
  // so anything reading op_num.vl has to come before it.
  db_->Exec("alter table op_num rename column vl to vl_gone");
  auto r = Add(R"({"count":1})", 701);
  EXPECT_EQ(r.Code(), 4002);
  r = Del(R"({"rows":[1]})", 701);
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Возникла ошибка при удалении строки"})");
  // If the class is unknown, neither request may go on to a row function.
  EXPECT_EQ(RowCalls(), 0u);
}

TEST_F(TableRows, TheResultDecidesTheAnswer) {
  db_->ScriptResult("object_documentmanagement", R"([{"idetap":"s2","name":"Дальше","direction":"forward","pos":10}])");
  // Each stage becomes a menu item: idetap turns into id, name into title, direction is kept and
  // pos is left out.
  const std::string menu = R"([{"items":[{"id":"s2","title":"Дальше","direction":"forward"}],"type":"state"}])";
  struct Case {
    const char* result;  // of the row function; nullptr: NULL
    bool add;            // else delete
    int64_t code;
    const char* msg;
    std::string answer;  // the answer's result, "" for none
  };
  // "error" outranks "warning" and leaves no result; "warning" outranks "success". An addition
  // takes the text used as the message out of the result and drops "rows"; a deletion leaves its
  // warning in, and its "success" stays in the result with code 0. refreshMenu is replaced by the
  // menu when there is no warning; the deletion that has one keeps the bare flag. A result that is
  // no object gives "{}", but NULL gives "OK".
  const Case cases[] = {
      {nullptr, true, 0, "", R"("OK")"},
      {nullptr, false, 0, "", R"("OK")"},
      {R"({"refreshMenu":true,"info":"I","rows":[1]})", true, 0, "", Under(R"({"info":"I","menu":)" + menu + "}")},
      {R"({"warning":"w","x":1,"rows":[1]})", true, 2000, "w", Under(R"({"x":1})")},
      {R"({"warning":"w","x":1})", false, 2000, "w", Under(R"({"warning":"w","x":1})")},
      {R"({"warning":"w","refreshMenu":true})", false, 2000, "w", Under(R"({"refreshMenu":true,"warning":"w"})")},
      {R"({"refreshMenu":true,"success":"s"})", false, 0, "", Under(R"({"menu":)" + menu + R"(,"success":"s"})")},
      {R"({"success":"s","warning":"w"})", true, 2000, "w", Under(R"({"success":"s"})")},
      {R"({"success":"s","info":"i"})", true, 1000, "s", Under(R"({"info":"i"})")},
      {R"({"error":"E","warning":"w"})", true, 4000, "E", ""},
      {R"({"error":"E","warning":"w"})", false, 4000, "E", ""},
      {R"({"rows":[1]})", true, 0, "", Under("{}")},
      {R"("text")", true, 0, "", Under("{}")},
  };
  for (const auto& k : cases) {
    Reset();
    // Reset has just removed the scripts, so the stages that feed the menu are scripted again for
    // every case.
    db_->ScriptResult("object_documentmanagement", R"([{"idetap":"s2","name":"Дальше","direction":"forward","pos":10}])");
    const char* fn = k.add ? "pparam.table_add_rows_empty_jsonb" : "pparam.table_del_row";
    if (k.result)
      db_->ScriptResult(fn, k.result);
    else
      db_->ScriptNull(fn);
    auto r = k.add ? Add(R"({"count":1})") : Del(R"({"rows":["r"]})");
    const std::string name = std::string(k.add ? "add " : "delete ") + (k.result ? k.result : "NULL");
    EXPECT_EQ(r.Code(), k.code) << name << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), k.msg) << name;
    EXPECT_EQ(Result(r), k.answer) << name;
  }
}

TEST_F(TableRows, Deletion) {
  struct Case {
    const char* rows;
    int table;
    const char* fn;
    const char* key;
    const char* sent;
  };
  // How row ids are taken apart: "8#GR1#x" gives 8, but "9#10#11" gives 10 and 11; "a#" leaves an
  // empty piece and "#b" gives b. A fraction is written with sixteen decimals. Table 701 wants
  // numbers, so "abc" turns into 0 there.
  const Case cases[] = {
      {R"([7,"8#GR1#x","9#10#11"])", 700, "pparam.table_del_row", "spisokId", "7,8,10,11"},
      {R"(["GR1","a#","#b",2.5])", 700, "pparam.table_del_row", "spisokId", "GR1,,b,2.5000000000000000"},
      {"[]", 700, "pparam.table_del_row", "spisokId", ""},
      {R"([7,"abc"])", 701, "pparam.table_del_row_parameter", "id_prmt", "7,0"},
  };
  for (const auto& k : cases) {
    Reset();
    auto r = Del(std::string(R"({"rows":)") + k.rows + "}", k.table);
    EXPECT_EQ(Json(r.body), R"({"code":0,"result":"OK"})") << k.rows;
    EXPECT_EQ(LastArg(k.fn, k.key), k.sent) << k.rows;
  }
  // Deletion from a "parameter" table finds its class the same way as addition does, through the
  // value 77 stored for the document.
  EXPECT_EQ(Last("pparam.table_del_row_parameter").at("id_cls"), 77);
  Reset();
  ASSERT_EQ(Del(R"({"rows":["r"]})").Code(), 0);
  EXPECT_EQ(Last("pparam.table_del_row"), boost::json::parse(std::string(R"({"id_obj":")") + kDoc +
                                                             R"(","id_prmt":700,"spisokId":"r","userId":")" + user_ +
                                                             R"("})"));
  // Failures: a message for the user as a warning alone.
  Reset();
  db_->ScriptRaise("pparam.table_del_row", "M");
  // Unlike an addition, a deletion refused with a message answers 2000, and without any result.
  EXPECT_EQ(Json(Del(R"({"rows":["r"]})").body), R"({"code":2000,"msg":"M"})");
  Reset();
  db_->ScriptRaise("pparam.table_del_row", "сбой", "42000");
  EXPECT_EQ(Json(Del(R"({"rows":["r"]})").body), R"({"code":4000,"msg":"Возникла ошибка при удалении строки"})");
  for (const char* body : {R"({"rows":"r"})", "[]", "x"}) EXPECT_EQ(Del(body).Code(), 4006) << body;
}

// The cell saves and adding all, mounted with a fake list source and a fake column integration.
class TableRowsFaked : public TableRows {
protected:
  // The handlers are mounted after the base setup because they need the program of the opened
  // workspace. They keep references to it and to this fixture, so the router may not outlive
  // either.
  void SetUp() override {
    TableRows::SetUp();
    auto& program = kit_->Program();
    router_.Use(middleware::ClientInfo(nullptr));
    auto g = router_.Group("/api/v2/doc", {program.RequiresAuth(), program.NoMaint()});
    g.POST("/addAll", doc::TableAddAll(program, [this, &program](const common::ConfigParam& config,
                                                       const common::SelectionListIds& ids, common::SelectionList& list,
                                                       const std::string& userId, bool all,
                                                       const std::string& databaseId) -> global::Status {
      // One line sums up a call to the list source. The last parts appear only when they deviate
      // or apply: the signed-in user is shortened to "user", and the database id is added only if
      // it is not the configured one. A wrong user or database thus shows up as a mismatch in the
      // comparison.
      listed_.push_back(std::to_string(config.IdPrmt) + " " + ids.IdObj + " " + std::to_string(ids.IdPrmt) + " " +
                        list.Filter + " " + list.CustomFilter["c1"] + " " + list.ButtonAddId + " " +
                        (userId == user_ ? "user" : userId) + (all ? " all" : "") +
                        (databaseId == program.Config().GetDatabaseId() ? "" : " " + databaseId));
      // The call is logged before the failure, so a failing list still leaves its line in listed_.
      if (listFails_) return global::Error("нет списка");
      for (const char* row : rows_) (void)list.Rows.Add(boost::json::parse(row).as_object());
      return {};
    }));
    auto d = router_.Group("/api/v2/documents", {program.RequiresAuth(), program.NoMaint()});
    // Keyed by the column's parameter number. The callback writes the answer itself through
    // call.c, so the handler must not answer again after it.
    doc::ColumnIntegrations columns{{20004073, [this](doc::ColumnIntegrationCall& call) {
                                       integrated_.push_back(call.docId + " " + call.rowId);
                                       response::Default(call.c, boost::json::value("из 1С"));
                                     }}};
    d.POST("/:idDoc/tables/:idTable/save-param", doc::TableUpdate(program, std::move(columns)));
  }
  Reply Send(const std::string& target, const std::string& body) {
    return ServeOn(router_, {"POST", target, {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, body,
                             kDefaultIP});
  }
  // The body deliberately sends its own id_row and userId; the tests check that neither reaches
  // the database. Anything passed in "more" has to begin with a comma.
  Reply AddAll(const std::string& more = "") {
    return Send("/api/v2/doc/addAll", std::string(R"({"id_obj":")") + kDoc +
                                          R"(","id_param":"700","filter":"f","customFilter":{"c1":"v"},)"
                                          R"("buttonAddId":"b","id_row":["sent"],"userId":"other")" +
                                          more + "}");
  }

  httpserver::Router router_;
  std::vector<std::string> listed_;
  std::vector<std::string> integrated_;
  // Plain pointers, not copies: entries have to be string literals or otherwise outlive the
  // request.
  std::vector<const char*> rows_;
  bool listFails_ = false;
};

TEST_F(TableRowsFaked, AddingEveryRowOfTheList) {
  // Only the first and third rows yield an id. "a" is sent as it is, and the array of c2 and c1 as
  // one JSON text in its given order. Rows flagged notselectable are left out, as are those whose
  // id cell is missing or no object. The array [1,{"id":"e"}] is dropped too, although a chosen
  // object of that shape is accepted by the row addition.
  rows_ = {R"({"id":{"value":"a"},"c1":{"value":"A"}})",
           R"({"id":{"value":{"id":"b","notselectable":true},"notselectable":true}})",
           R"({"id":{"value":[{"id":"c2","x":1},{"id":"c1"}]}})",
           R"({"id":{"value":[{"id":"d","notselectable":true}]}})",
           R"({"id":{"value":[1,{"id":"e"}]}})",
           R"({"id":"no object"})",
           R"({"c1":{"value":"no id"}})"};
  auto r = AddAll();
  ASSERT_EQ(Json(r.body), R"({"code":0,"result":"OK"})");
  // The leading 0 is the configuration's own IdPrmt, which stays unset, while the table number 700
  // arrives through the ids.
  EXPECT_EQ(listed_, std::vector<std::string>{std::string("0 ") + kDoc + " 700 f v b user all"});
  // The rest of the body is handed on as received, with id_param still the text "700"; id_row is
  // replaced by the list's ids and userId by the signed-in user.
  EXPECT_EQ(Last("doc tableAddAll"),
            boost::json::parse(std::string(R"({"id_obj":")") + kDoc +
                               R"(","id_row":["a","[{\"id\":\"c2\",\"x\":1},{\"id\":\"c1\"}]"],"id_param":"700",)"
                               R"("filter":"f","customFilter":{"c1":"v"},"userId":")" +
                               user_ + R"(","buttonAddId":"b"})"));
  auto right = Last("pglobal.dostup_get_param").as_object();
  EXPECT_EQ(right.at("org"), kOrg);
  // As in the other right check, "cls" receives the document's id; the class number goes to
  // pkls.get_system_wide.
  EXPECT_EQ(right.at("cls"), kDoc);
  EXPECT_EQ(right.at("stage"), kStage);
  EXPECT_EQ(right.at("prmt"), 700);
  EXPECT_EQ(Last("pkls.get_system_wide"), boost::json::parse(R"({"cls":501})"));

  // The system organisation for a system-wide class; a list without rows sends no ids.
  Reset();
  rows_.clear();
  db_->ScriptResult("pkls.get_system_wide", "true");
  ASSERT_EQ(AddAll().Code(), 0);
  EXPECT_EQ(Last("pglobal.dostup_get_param").at("org"), kSystemOrg);
  // The key itself must be gone. The body did send "id_row":["sent"], so leaving it in place would
  // add rows that the list did not contain.
  EXPECT_FALSE(Last("doc tableAddAll").as_object().contains("id_row"));

  struct Case {
    const char* name;
    std::function<void()> script;
    std::string answer;
  };
  // Missing rights again give the reload answer with code 0. Of the function's result only "error"
  // decides the code here: a warning and refreshMenu are returned untouched, with code 0 and no
  // menu built, unlike in the single addition.
  const Case cases[] = {
      {"no edit right", [&] { db_->ScriptResult("pglobal.dostup_get_param", R"({"edit":false})"); },
       std::string(R"({"code":0,"result":)") + Under(R"({"reload":[]})") + "}"},
      {"no add right", [&] { db_->ScriptResult("doc GetAdd", "false"); },
       std::string(R"({"code":0,"result":)") + Under(R"({"reload":[]})") + "}"},
      {"the list fails", [&] { listFails_ = true; }, R"({"code":4000,"msg":"Ошибка при массовом изменении"})"},
      {"a message", [&] { db_->ScriptRaise("doc tableAddAll", "M"); },
       R"({"code":4000,"msg":"Возникла ошибка при добавлении строк M"})"},
      {"a failure", [&] { db_->ScriptRaise("doc tableAddAll", "сбой", "42000"); },
       R"({"code":4000,"msg":"Возникла ошибка при добавлении строк"})"},
      {"an error", [&] { db_->ScriptResult("doc tableAddAll", R"({"error":"E","warning":"w"})"); },
       R"({"code":4000,"msg":"E"})"},
      {"only the error is read", [&] { db_->ScriptResult("doc tableAddAll", R"({"warning":"w","refreshMenu":true})"); },
       std::string(R"({"code":0,"result":)") + Under(R"({"refreshMenu":true,"warning":"w"})") + "}"},
  };
  for (const auto& k : cases) {
    Reset();
    // Reset knows nothing of this flag; without clearing it by hand, every case after "the list
    // fails" would fail in the same way.
    listFails_ = false;
    k.script();
    EXPECT_EQ(Json(AddAll().body), k.answer) << k.name;
  }
  EXPECT_EQ(Send("/api/v2/doc/addAll", R"({"id_row":"x"})").Code(), 4006);
}

TEST_F(TableRowsFaked, SavingACell) {
  // The doc argument changes only the path, while id_obj in the body stays kDoc, so the tests can
  // tell which of the two is used. The value is inserted as raw JSON, so a string needs its own
  // quotes.
  auto save = [&](const std::string& value, const std::string& more = "", const std::string& doc = kDoc) {
    return Send("/api/v2/documents/" + doc + "/tables/700/save-param",
                std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"700","id_row":"r1","value":)" + value + more +
                    "}");
  };
  // The apostrophes doubled; the body goes to the database as it came, the path keys the answer.
  auto r = save(R"("O'Brien")", R"(,"userId":"other")", "5a0e0000-0000-4000-8000-00000000e0ff");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Result(r), R"({"5a0e0000-0000-4000-8000-00000000e0ff":{"params":{"700":{"value":"O''Brien"}}}})");
  // Fields missing from the request are filled in: an empty string for id_col and filter, false
  // for oldValue, null for the others. The userId sent as "other" is replaced by the signed-in
  // user.
  EXPECT_EQ(Last("pparam.save"),
            boost::json::parse(std::string(R"({"id_obj":")") + kDoc +
                               R"(","id_param":"700","id_row":"r1","id_col":"","value":"O''Brien","userId":")" +
                               user_ +
                               R"(","oldValue":false,"filter":"","customFilter":null,"columnFilter":null,)"
                               R"("hardFilter":null,"rows":null})"));
  // Values that are not unwrapped.
  Reset();
  ASSERT_EQ(save(R"({"value":5,"notselectable":true})").Code(), 0);
  EXPECT_EQ(Last("pparam.save").at("value"), boost::json::parse(R"({"notselectable":true,"value":5})"));

  struct Case {
    const char* name;
    std::function<void()> script;
    std::string more;
    int64_t code;
    const char* msg;
    std::string answer;  // "" for none
  };
  // The question is attached to column 5011 only, so the cases that send no id_col are not
  // affected by it.
  db_->Exec(R"(update parameter set config = '{"confirmBox":{"confirmText":"Точно?"}}' where id_prmt = 5011)");
  // NULL gives an empty object here, not the "OK" of the row functions. A warning outranks
  // success, and the text used as the message leaves the result. The column's question comes back
  // directly, not wrapped under the document's id.
  const Case cases[] = {
      {"NULL", [&] { db_->ScriptNull("pparam.save"); }, "", 0, "", Under("{}")},
      {"success", [&] { db_->ScriptResult("pparam.save", R"({"success":"s","info":"i"})"); }, "", 1000, "s",
       Under(R"({"info":"i"})")},
      {"warning", [&] { db_->ScriptResult("pparam.save", R"({"warning":"w","success":"s"})"); }, "", 2000, "w",
       Under(R"({"success":"s"})")},
      {"error", [&] { db_->ScriptResult("pparam.save", R"({"error":"E"})"); }, "", 4000, "E", ""},
      {"another failure", [&] { db_->ScriptRaise("pparam.save", "сбой", "42000"); }, "", 4000, kParamFailed, ""},
      {"the column asks", [] {}, R"(,"id_col":"5011")", 0, "", R"({"confirmText":"Точно?"})"},
  };
  for (const auto& k : cases) {
    Reset();
    k.script();
    r = save(R"("v")", k.more);
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
    EXPECT_EQ(Result(r), k.answer) << k.name;
  }
  EXPECT_TRUE(db_->Calls("pparam.save").empty());  // the question was asked first
  Reset();
  // With "confirm" set to true the question is skipped and the value is saved at once.
  ASSERT_EQ(save(R"("v")", R"(,"id_col":"5011","confirm":true)").Code(), 0);
  EXPECT_EQ(db_->Calls("pparam.save").size(), 1u);

  // A message of the database: saved again as it was.
  Reset();
  // The trigger lets a value through only once a call with oldValue true is recorded. The first
  // save sends false and is refused, and its record is rolled back with it; the second sends true,
  // is recorded before the insert and passes. The trigger depends on the recorded calls, so they
  // must be cleared before each round.
  db_->ExecScript(R"(create function test_first_save_refused() returns trigger language plpgsql as $$
    begin if not (select coalesce(bool_or(args -> 'oldValue' = 'true'), false) from test_calls where fn = 'pparam.save') then
      raise exception 'Проверьте значение' using errcode = 'P0001'; end if; return new; end $$;
    create trigger test_refuse_first before insert on op_vl for each row execute function test_first_save_refused();)");
  // The path's document keys the answer, as it does for a save that went through.
  constexpr const char* kPathDoc = "5a0e0000-0000-4000-8000-00000000e0fe";
  for (const char* doc : {kDoc, kPathDoc}) {
    Reset();
    r = save(R"("v")", "", doc);
    // The value is stored in the end, yet the answer is a warning with the database's message, and
    // it still carries the saved value.
    EXPECT_EQ(r.Code(), 2000) << Json(r.body);
    EXPECT_EQ(r.Msg(), "Проверьте значение");
    EXPECT_EQ(Result(r), std::string(R"({")") + doc + R"(":{"params":{"700":{"value":"v"}}}})");
    // The refused first save left no record; the second is the re-save, of the body as it came.
    auto saves = All("pparam.save");
    ASSERT_EQ(saves.size(), 1u);
    // oldValue is what marks the repeated save. Its id_obj remains the body's kDoc even when the
    // path names another document.
    EXPECT_EQ(saves[0].at("oldValue"), true);
    EXPECT_EQ(saves[0].at("id_obj"), kDoc);
  }
  db_->Exec("drop trigger test_refuse_first on op_vl");

  // The column integration answers itself; nothing is saved.
  Reset();
  // The column has to exist as a parameter before a cell in it is saved.
  db_->Exec("insert into parameter (id_prmt, id_dct_type, config) values (20004073, 0, '{}')");
  r = save(R"("v")", R"(,"id_col":"20004073")");
  EXPECT_EQ(Json(r.body), R"({"code":0,"result":"из 1С"})");
  EXPECT_EQ(integrated_, std::vector<std::string>{std::string(kDoc) + " r1"});
  EXPECT_TRUE(db_->Calls("pparam.save").empty());
  // The fake replaces the real integrations in this fixture, so this confirms separately that the
  // fixed table also knows the column.
  EXPECT_EQ(doc::FixedColumnIntegrations().count(20004073), 1u);
  // A bare number is accepted as a value, whereas "confirm" must be a boolean: the string "yes" on
  // the next line is refused.
  EXPECT_EQ(save("1").Code(), 0);
  EXPECT_EQ(save(R"("v")", R"(,"confirm":"yes")").Code(), 4006);
}

// The demo's save function takes a cell's text as the server sends it, apostrophes doubled, and
// stores it as the user typed it.
TEST_F(TableRowsFaked, TheDemosCellSaveStoresTheTextAsTyped) {
  std::ifstream in(TARVIK_DEMO_TABLE_ROWS);
  ASSERT_TRUE(in) << TARVIK_DEMO_TABLE_ROWS;
  // The whole script is read into one string and run in the test database; the empty braces build
  // the end-of-stream iterator.
  db_->ExecScript(std::string(std::istreambuf_iterator<char>(in), {}));
  // Column 30000101 belongs to table 30000100 and names object_relation_count.discription as its
  // storage, which is the field the test reads back.
  db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config, id_cls, id_prmt_own, tbl_prmt, attr_prmt)
    values (30000100, 0, '{}', 501, null, null, null),
           (30000101, 14976, '{}', 501, 30000100, 'object_relation_count', 'discription'))");
  // The database generates the row's id, so it is returned as text and used both in the request
  // and in the lookups.
  const std::string row = db_->Scalar(
      "insert into object_relation_count (id_obj_own, id_prmt, discription) values ($1, 30000100, 'Новая позиция') "
      "returning id_obj_rlt_cnt::text",
      {kDoc});
  struct Case {
    const char* value;
    const char* stored;
  };
  // The second value tells undoubling from stripping: two typed apostrophes travel as four and
  // must be stored as two, not as one or none.
  const Case cases[] = {{R"("O'Brien станок")", "O'Brien станок"}, {R"("''")", "''"}, {R"("без кавычек")", "без кавычек"}};
  for (const auto& k : cases) {
    auto r = Send(std::string("/api/v2/documents/") + kDoc + "/tables/30000100/save-param",
                  std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"30000100","id_row":")" + row +
                      R"(","id_col":"30000101","value":)" + k.value + "}");
    ASSERT_EQ(r.Code(), 0) << k.value << " " << Json(r.body);
    EXPECT_EQ(db_->Scalar("select discription from object_relation_count where id_obj_rlt_cnt = $1::uuid", {row}),
              k.stored);
    // The answer is keyed by document, table, row and column, and it too must show the text as
    // typed rather than with doubled apostrophes.
    EXPECT_EQ(Json(r.Result().at(kDoc).at("tables").at("30000100").at(row).at("30000101").at("value")),
              Json(boost::json::value(k.stored)));
  }
}

TEST_F(TableRowsFaked, ListCells) {
  constexpr const char* kA = "5a0e0000-0000-4000-8000-0000000000aa";
  constexpr const char* kB = "5a0e0000-0000-4000-8000-0000000000bb";
  constexpr const char* kRow = "5a0e0000-0000-4000-8000-0000000000cc";
  constexpr const char* kRow2 = "5a0e0000-0000-4000-8000-0000000000dd";
  // The descriptor of a column carries its face as text; here the configuration stands in for it.
  db_->Exec("update sys_sql_core set body = 'select (p.config - ''face'')::text from p where p.id_prmt = :id_prmt' "
            "where name = 'GetParamPD'");
  // Two real objects of class 900: kA is already in the row's list, and kB is the one to be added.
  db_->Exec("insert into object (id_obj, id_cls) values ($1, 900), ($2, 900)", {kA, kB});
  // kRow starts with one entry in each of its three list columns: kA in objects, itself in row_ids
  // and "x" in labels. kRow2 has only nulls and serves as the second row to refer to.
  db_->Exec(R"(insert into object_relation_count (id_obj_rlt_cnt, id_obj_own, id_prmt, objects, row_ids, labels)
    values ($1, $2, 700, array[$3::uuid], array[$1::uuid], '["x"]'), ($4, $2, 700, null, null, null))",
            {kRow, kDoc, kA, kRow2});
  // The columns differ in type and in what their configuration lacks: 802 names "orc" as the table
  // of its face, 804 names another and 805 has no face, while 806 and 807 give a storage column
  // that is no valid name.
  db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config) values
    (801, 1500028, '{"saveTableColumn":"objects"}'),
    (802, 1500038, '{"saveTableColumn":"row_ids","face":[{"table":"orc"}]}'),
    (803, 1500042, '{"saveTableColumn":"labels"}'),
    (804, 1500038, '{"saveTableColumn":"row_ids","face":[{"table":"o"}]}'),
    (805, 1500038, '{"saveTableColumn":"row_ids"}'),
    (806, 1500028, '{"saveTableColumn":"bad name"}'),
    (807, 1500038, '{"saveTableColumn":"bad name"}'))");
  auto cell = [&](int col, const std::string& value, const std::string& row) {
    return Send(std::string("/api/v2/documents/") + kDoc + "/tables/700/save-param",
                std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"700","id_row":")" + row + R"(","id_col":")" +
                    std::to_string(col) + R"(","value":)" + value + "}");
  };
  const std::string rowId = kRow;
  struct Case {
    int col;
    std::string value;
    std::string row;
    const char* saved;  // nullptr: refused
  };
  const std::string sorted = std::string(kA) + "," + kB;
  const std::string rows = std::string(kRow) + "," + kRow2;
  // A single value is merged into the stored list: kB joins kA, but kA sent again stays single. A
  // "GR1" part before or after the row's id is ignored; "GR1" alone is refused. A text holding a
  // JSON array replaces the list by its ids, "a,b", or by nothing for "[]", and this works for 807
  // although its column name is bad. The cases count on the stored lists staying as inserted,
  // since the third still expects kA alone after two additions of kB.
  const Case cases[] = {
      {801, std::string(R"(")") + kB + R"(")", rowId, sorted.c_str()},
      {801, std::string(R"(")") + kB + R"(")", "GR1#" + rowId, sorted.c_str()},
      {801, std::string(R"(")") + kA + R"(")", rowId + "#GR1", kA},
      {802, std::string(R"(")") + kRow2 + R"(")", rowId, rows.c_str()},
      {802, std::string(R"(")") + kRow + R"(")", rowId, kRow},
      {803, R"("y")", rowId, "x,y"},
      {803, R"("y")", "GR1", nullptr},
      {807, R"("[{\"id\":\"a\",\"label\":\"A\"},{\"id\":\"b\",\"label\":\"B\"}]")", rowId, "a,b"},
      {807, R"("[]")", rowId, ""},
      {801, "5", rowId, nullptr},
      {801, R"({"id":"a"})", rowId, nullptr},
      {804, std::string(R"(")") + kRow + R"(")", rowId, nullptr},
      {805, std::string(R"(")") + kRow + R"(")", rowId, nullptr},
      {806, std::string(R"(")") + kB + R"(")", rowId, nullptr},
      {801, R"("not a uuid")", rowId, nullptr},
  };
  for (const auto& k : cases) {
    Reset();
    auto r = cell(k.col, k.value, k.row);
    const std::string name = std::to_string(k.col) + " " + k.value + " " + k.row;
    // A refusal must come before the save: the general message is returned and pparam.save has no
    // recorded call.
    if (!k.saved) {
      EXPECT_EQ(Json(r.body), std::string(R"({"code":4000,"msg":")") + kParamFailed + R"("})") << name;
      EXPECT_TRUE(db_->Calls("pparam.save").empty()) << name;
      continue;
    }
    EXPECT_EQ(r.Code(), 0) << name << " " << Json(r.body);
    // The function receives the complete new list as one comma-separated text, not just the value
    // the user picked.
    EXPECT_EQ(LastArg("pparam.save", "value"), k.saved) << name;
  }
  // A column whose descriptor cannot be read.
  Reset();
  // A broken descriptor query is a failed query, 4002, unlike the 4000 of a refused value. The
  // stored query text stays overwritten, so this has to remain the last step.
  db_->Exec("update sys_sql_core set body = 'select * from no_such_table' where name = 'GetParamPD'");
  EXPECT_EQ(cell(801, R"("x")", rowId).Code(), 4002);
}

}  // namespace
}  // namespace tarvik::testing
