// The document-flow timeline and scanner input through both route tables with the real
// middlewares: what the database is sent, and how its answers become the client's.

#include <gtest/gtest.h>

#include <functional>

#include "internal/server/doc/scanner.h"
#include "internal/server/doc/timeline.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Sends timeline and scanner requests through the routes, with the database's answers either
// scripted per statement or produced by statements that the tests rewrite. The list tests run real
// SQL over seeded rows, so filters, order and paging are judged by the ids that come back. The
// scanner tests follow a scan through two statements: one gives the pattern that splits it, the
// other receives the split value and decides the reply. Scripts and recorded calls last until
// cleared, and a later script for the same statement takes the place of the earlier one.
constexpr const char* kDoc = "7e1e0000-0000-4000-8000-00000000d001";
constexpr const char* kOrg = "7e1e0000-0000-4000-8000-00000000d0a1";
// The reply when the save gives no row or NULL; kUnreadable below is for an answer that is there
// but is not a JSON object.
constexpr const char* kNoResult = "Возникла ошибка при выполнении действий в ответ на штрихкод/QR";
constexpr const char* kUnreadable = "Возникла ошибка после выполнения действий в ответ на штрихкод/QR";

class Timeline : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("timeline");
    // The list looks the document up here and passes its id_grown on to the list statement, so a
    // document without such a row cannot be listed.
    db_->Exec("insert into object (id_obj, id_cls, act, id_grown) values ($1, 501, 1, $2)", {kDoc, kOrg});
  }
  // Changes the SQL that the server runs under this name. It is an update, so a name that is not
  // in the table changes nothing.
  void Core(const std::string& title, const std::string& body) {
    db_->Exec("update sys_sql_core set body = $2 where name = $1", {title, body});
  }
  // Rows 1..n of the value table: name "n<i>" (every third NULL), status 100 - i.
  void Values(int n) {
    // Row 12, for example, has a NULL name, status 88, id_x "x12" and id_ {k12, ab12c}. The tests
    // work out their expected ids from this rule.
    db_->Exec(R"(insert into test_timeline_values (id, name, status, id_x, id_)
      select i, case when i % 3 = 0 then null else 'n' || i end, 100 - i, 'x' || i, array['k' || i, 'ab' || i || 'c']
        from generate_series(1, $1::int) i)",
              {std::to_string(n)});
  }
  // The stage is fixed at 77, which the test of the bound arguments expects to find as idEtap.
  Reply List(const std::string& body, const std::string& base = "/api/v2", const std::string& doc = kDoc) {
    return As("POST", base + "/doc/getListForTimeline/" + doc + "/77", body);
  }
  // The "value" of key in each item, as JSON texts joined by ",".
  static std::string Column(const Reply& r, const std::string& key) {
    // An item without the key gives "-", so a missing cell shows up in the comparison and keeps
    // its place.
    std::string out;
    for (const auto& item : r.Result().at("items").as_array()) {
      if (!out.empty()) out += ",";
      const auto* cell = item.as_object().if_contains(key);
      out += cell ? Json(cell->at("value")) : "-";
    }
    return out;
  }
  Reply Scan(const std::string& body, const std::string& doc = kDoc, const std::string& base = "/api/v2") {
    return As("POST", base + "/documents/" + doc + "/provide-scanner-code", body);
  }
  // With no save recorded this is a JSON null, on which at() throws; a test that expects no save
  // looks at the calls instead.
  boost::json::value LastSave() {
    auto calls = db_->Calls("doc SaveScanner");
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
  // Scanner and saving replies put their result under the document's id, and this builds that
  // expected text.
  std::string Under(const std::string& object) { return std::string(R"({")") + kDoc + R"(":)" + object + "}"; }
};

// The stages' fields are filtered by type: a status given as the text "2", an empty info and the
// unknown x are dropped, while an empty value is kept. An answer that is no list, or NULL, becomes
// a null result and not an error.
TEST_F(Timeline, Stages) {
  for (const auto& base : kBothVersions) {
    db_->ScriptResult("GetTimeline", R"([{"id":"1","title":"t","value":"","status":"2","info":"","x":1},
      {"id":"2","title":"u","value":"v","status":3,"access":true,"info":"i"}])");
    auto r = As("GET", base + "/documents/" + kDoc + "/get-timeline");
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(Json(r.Result()),
              R"([{"id":"1","title":"t","value":""},{"id":"2","title":"u","value":"v","status":3,"access":true,"info":"i"}])");
    EXPECT_EQ(LastArg("GetTimeline", "id_obj"), kDoc);
    EXPECT_EQ(LastArg("GetTimeline", "userId"), user_);
  }
  for (const char* answer : {R"({"id":"1"})", R"("x")"}) {
    db_->ScriptResult("GetTimeline", answer);
    auto r = As("GET", std::string("/api/v2/documents/") + kDoc + "/get-timeline");
    ASSERT_EQ(r.Code(), 0);
    EXPECT_TRUE(r.Result().is_null()) << answer;
  }
  db_->ScriptNull("GetTimeline");
  EXPECT_TRUE(As("GET", std::string("/api/v2/documents/") + kDoc + "/get-timeline").Result().is_null());

  auto wrong = As("GET", "/api/v2/documents/x/get-timeline");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(wrong.Code(), 4005);
  EXPECT_EQ(wrong.Msg(), "Предоставлен неправильный параметр идентификатор документа");
  // A failure with this SQL state is answered with a general message in place of the database's
  // text.
  db_->ScriptRaise("GetTimeline", "сбой", "42000");
  auto failed = As("GET", std::string("/api/v2/documents/") + kDoc + "/get-timeline");
  EXPECT_EQ(failed.Code(), 4000);
  EXPECT_EQ(failed.Msg(), "Возникла ошибка при получении документооборота");
}

// Checks what the list echoes, how columns are named and how pages are cut. A column's key is its
// position in the select counted from 0, so with id at c0, name is c1 and status c2; the id
// columns are not offered as fields.
TEST_F(Timeline, ListColumnsPageAndSort) {
  Values(12);
  for (const auto& base : kBothVersions) {
    // Page 5 of 12 rows at 10 per page does not exist, and the reply falls back to page 1. The
    // empty sortBy becomes c1, the name. The rest of the known keys come back as sent, while x
    // does not.
    auto r = List(R"({"currentPage":5,"perPage":10,"sortBy":"","caption":"К","tabId":"2","postData":{"a":1},)"
                  R"("create":[{"id":"5","title":"Новый","org":""}],"firstRun":true,"manualReload":true,"x":1})",
                  base);
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    const auto& list = r.Result().as_object();
    EXPECT_EQ(Json(list.at("fields")),
              R"([{"key":"c1","caption":"name","collapsable":false,"label":"name","sortable":true,"visible":true},)"
              R"({"key":"c2","caption":"status","collapsable":false,"label":"status","sortable":true,"visible":true}])");
    EXPECT_EQ(list.at("totalRows"), 12);
    EXPECT_EQ(list.at("currentPage"), 1);
    EXPECT_EQ(list.at("sortBy"), "c1");
    EXPECT_EQ(list.at("caption"), "К");
    EXPECT_EQ(list.at("tabId"), "2");
    EXPECT_EQ(Json(list.at("postData")), R"({"a":1})");
    EXPECT_EQ(Json(list.at("create")), R"([{"id":"5","title":"Новый","org":""}])");
    EXPECT_EQ(list.at("firstRun"), true);
    EXPECT_EQ(list.at("manualReload"), true);
    EXPECT_FALSE(list.contains("x"));
    // Ordered by column 2 (name), page 1 of 10 rows; the first value as text.
    EXPECT_EQ(Column(r, "id"), R"("1","10","11","2","4","5","7","8","3","6")");
    // The id is made text even though the column is a number; status stays a number. In the order
    // above, PostgreSQL puts NULL names last, so rows 3 and 6 close the page and 9 and 12 are left
    // for the next one.
    EXPECT_EQ(Json(list.at("items").as_array()[0]), R"({"c1":{"value":"n1"},"c2":{"value":99},"id":{"value":"1"}})");
  }
  EXPECT_EQ(LastArg("GetListForTimeline", "idClsObj"), kDoc);
  EXPECT_EQ(LastArg("GetListForTimeline", "idEtap"), "77");
  EXPECT_EQ(LastArg("GetListForTimeline", "id_grown"), kOrg);
  EXPECT_EQ(LastArg("GetListForTimeline", "userId"), user_);

  // c3 orders by the fourth column (id_x, as text), descending here.
  auto byX = List(R"({"currentPage":2,"perPage":5,"sortBy":"c3","sortDesc":true})");
  ASSERT_EQ(byX.Code(), 0);
  EXPECT_EQ(Column(byX, "id"), R"("4","3","2","12","11")");
  EXPECT_EQ(byX.Result().at("currentPage"), 2);
  EXPECT_EQ(byX.Result().at("sortBy"), "c3");

  // An id_ column before a shown one: the shown values stay under their own column.
  Core("GetListForTimeline", "select t.id, t.id_x, t.name from test_timeline_values t :dopFilter order by :sort, t.id");
  auto shifted = List(R"({"currentPage":1,"perPage":2,"sortBy":"c0"})");
  ASSERT_EQ(shifted.Code(), 0) << Json(shifted.body);
  EXPECT_EQ(Json(shifted.Result().at("fields").as_array()[0].at("key")), R"("c2")");
  EXPECT_EQ(Column(shifted, "c2"), R"("n1","n2")");
}

// Each body is a filter whose matching ids can be read off the rule in Values. The general filter
// looks into the id_ array, customFilter into the named columns.
TEST_F(Timeline, ListFilters) {
  Values(12);
  struct Case {
    const char* body;
    const char* ids;
  };
  // Patterns match anywhere and ignore case, with * for any run of characters. "9*" finds statuses
  // holding a 9, which are 99 to 89, so rows 1 to 11; "n*" then drops the NULL names 3, 6 and 9.
  // "=ПуСтО" in any case means an empty name. The text with the quote is bound as a value, so it
  // is merely a pattern that no row matches.
  const Case cases[] = {
      {R"({"customFilter":{"name":"=ПуСтО"}})", R"("3","6","9","12")"},
      {R"({"customFilter":{"name":"N1*"}})", R"("1","10","11")"},
      {R"({"filter":"ab1*c"})", R"("1","10","11","12")"},
      {R"({"filter":"AB2C"})", R"("2")"},
      {R"({"filter":"' or 1=1 --"})", ""},
      {R"({"customFilter":{"status":"9*","name":"n*"}})", R"("1","2","4","5","7","8","10","11")"},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    // Put right after the opening brace, with a comma at its end; this works because each filter
    // body has at least one key of its own.
    body.insert(1, R"("currentPage":1,"perPage":20,"sortBy":"c0",)");
    auto r = List(body);
    ASSERT_EQ(r.Code(), 0) << c.body << " " << Json(r.body);
    EXPECT_EQ(Column(r, "id"), c.ids) << c.body;
  }
  // A column name goes as a quoted identifier (the statement in the journal names it so).
  Core("GetListForTimeline", "select t.id, t.name from test_timeline_values t :dopFilter order by :sort");
  EXPECT_EQ(List(R"({"customFilter":{"a\"b":"x"}})").Code(), 4002);
  EXPECT_EQ(db_->Scalar(R"(select count(*)::text from sys_error where body like '%"a""b"::text ilike%')"), "1");
  // A name with a NUL byte never reaches the database.
  db_->ClearCalls();
  EXPECT_EQ(List(R"({"customFilter":{"a\u0000b":"x"}})").Code(), 4002);
  // Still the one entry of the request before: the refused name added no statement to the journal.
  EXPECT_EQ(db_->Scalar("select count(*)::text from sys_error where body like '%ilike%'"), "1");
}

// Bodies that are not an object, have a text for a number or are cut short give 4006; what fails
// in the database gives 4002.
TEST_F(Timeline, ListFailures) {
  for (const char* body : {"[1]", R"({"perPage":"x"})", "{"}) {
    auto r = List(body);
    EXPECT_EQ(r.Code(), 4006) << body;
  }
  // A well-formed id with no row in object: the request stops at that lookup, and the list
  // statement is not sent.
  auto noDoc = List("{}", "/api/v2", "7e1e0000-0000-4000-8000-00000000dfff");
  EXPECT_EQ(noDoc.Code(), 4002);
  EXPECT_TRUE(db_->Calls("GetListForTimeline").empty());
  Core("GetListForTimeline", "select nope from test_timeline_values t :dopFilter order by :sort");
  EXPECT_EQ(List("{}").Code(), 4002);
}

// Saving turns "error" into a 4000 with that text, ahead of a warning. Other notices stay in the
// result with code 0, unlike the scanner's, which become the code and the message.
TEST_F(Timeline, Save) {
  struct Case {
    const char* name;
    std::function<void()> script;
    int64_t code;
    const char* msg;
    std::string result;
  };
  // The scripts are lambdas because they must be set inside the loop, after ClearScripts; set
  // while the table is built, each would replace the one before.
  const Case cases[] = {
      {"error", [&] { db_->ScriptResult("pparam.save_timeline", R"({"error":"E","warning":"W"})"); }, 4000, "E", ""},
      {"notices stay", [&] { db_->ScriptResult("pparam.save_timeline", R"({"warning":"W","refreshMenu":true,"b":{"d":1,"c":2}})"); },
       0, "", Under(R"({"b":{"c":2,"d":1},"refreshMenu":true,"warning":"W"})")},
      {"NULL", [&] { db_->ScriptNull("pparam.save_timeline"); }, 0, "", Under("{}")},
      {"fails", [&] { db_->ScriptRaise("pparam.save_timeline", "сбой"); }, 4000, "Ошибка при изменении параметра", ""},
  };
  for (const auto& base : kBothVersions) {
    for (const auto& c : cases) {
      db_->ClearScripts();
      c.script();
      // The userId in the body names someone else. The call recorded below must carry the
      // signed-in user instead.
      auto r = As("POST", base + "/doc/saveParamTimeline",
                  std::string(R"({"id_obj":")") + kDoc + R"(","id_etap":"e1","value":"v","userId":"other"})");
      EXPECT_EQ(r.Code(), c.code) << c.name;
      EXPECT_EQ(r.Msg(), c.msg) << c.name;
      // An empty expected text means that the case says nothing of the result.
      if (!c.result.empty()) {
        EXPECT_EQ(Json(r.Result()), c.result) << c.name;
      }
    }
  }
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(boost::json::parse(db_->Calls("pparam.save_timeline").back()),
            boost::json::parse(std::string(R"({"id_obj":")") + kDoc + R"(","id_etap":"e1","value":"v","userId":")" +
                               user_ + R"("})"));
  EXPECT_EQ(As("POST", "/api/v2/doc/saveParamTimeline", R"({"value":5})").Code(), 4006);
}

// Follows the scan to what is saved. The request goes to the pattern statement as it came; the
// pattern's named groups then become fields beside the raw text. A scan that does not match is
// still saved, with raw alone.
TEST_F(Timeline, ScannerValueAndSave) {
  const std::string body = R"({"agentId":"a1","computerName":"pc","data":"abc\n12","deviceType":1,"deviceModel":2,"idObj":"o"})";
  for (const auto& base : kBothVersions) {
    // The script is a JSON text, so the doubled backslash reaches the regex as \d. The raw string
    // needs the j delimiter, since the pattern itself holds a parenthesis followed by a quote.
    db_->ScriptResult("doc GetScannerParser", R"j("^(?<cnt>\\d+)")j");
    auto r = Scan(body, kDoc, base);
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(Json(r.Result()), Under("{}"));
  }
  EXPECT_EQ(boost::json::parse(db_->Calls("doc GetScannerParser").back()), boost::json::parse(body));
  auto save = LastSave();
  EXPECT_EQ(save.at("id_obj"), kDoc);
  EXPECT_EQ(save.at("userId"), user_.c_str());
  EXPECT_EQ(save.at("id_param"), "");
  // ^ also matches after a line break, so "12" on the second line becomes cnt. The groups this
  // pattern does not have are saved as empty texts.
  EXPECT_EQ(save.at("value"), boost::json::parse(R"({"cnt":"12","desc":"","edizm":"","idn":"","raw":"abc\n12"})"));

  struct Case {
    const char* name;
    std::function<void()> script;
    const char* value;  // the saved value; "" when nothing is saved
    int64_t code;
  };
  std::string longScan;
  for (int i = 0; i < 50000; ++i) longScan += "ab";
  // The space is what neither a, b nor c matches, so each run of letters is followed to it and
  // then given up, again from the next letter.
  longScan += " c";  // backtracks over the rest of the scan from every start
  const Case cases[] = {
      {"no pattern row", [&] { db_->ScriptNull("doc GetScannerParser"); }, R"({"raw":"abc\n12"})", 0},
      {"empty pattern", [&] { db_->ScriptResult("doc GetScannerParser", R"("")"); }, R"({"raw":"abc\n12"})", 0},
      {"no match", [&] { db_->ScriptResult("doc GetScannerParser", R"j("^x(?<cnt>\\d+)")j"); }, R"({"raw":"abc\n12"})", 0},
      {"does not compile", [&] { db_->ScriptResult("doc GetScannerParser", R"j("(")j"); }, "", 4002},
  };
  for (const auto& c : cases) {
    db_->ClearScripts();
    // The saves of earlier scans would otherwise hide that a pattern which does not compile saves
    // nothing.
    db_->ClearCalls();
    c.script();
    auto r = Scan(body);
    EXPECT_EQ(r.Code(), c.code) << c.name << " " << Json(r.body);
    // An empty expected value stands for no save at all.
    if (*c.value)
      EXPECT_EQ(LastSave().at("value"), boost::json::parse(c.value)) << c.name;
    else
      EXPECT_TRUE(db_->Calls("doc SaveScanner").empty()) << c.name;
  }
  db_->ClearScripts();
  // Raised without a state, the text is meant for the user and is passed on; with state 42000
  // below it is replaced by a general one.
  db_->ScriptRaise("doc GetScannerParser", "M");
  auto raised = Scan(body);
  EXPECT_EQ(raised.Code(), 4002);
  EXPECT_EQ(raised.Msg(), "M");
  db_->ScriptRaise("doc GetScannerParser", "сбой", "42000");
  EXPECT_EQ(Scan(body).Msg(), "Возникла ошибка при выполнении запроса");

  // A long scan against a deeply backtracking pattern is saved with raw alone.
  db_->ClearScripts();
  // Makes sure that the save examined below is the one of this scan.
  db_->ClearCalls();
  db_->ScriptResult("doc GetScannerParser", R"j("(a|b)*c")j");
  auto deep = Scan(std::string(R"({"data":")") + longScan + R"("})");
  EXPECT_EQ(deep.Code(), 0) << Json(deep.body);
  EXPECT_EQ(LastSave().at("value").as_object().size(), 1u);
  EXPECT_EQ(Scan(body).Code(), 0);  // the server lives on

  // Scans of kilobytes (DataMatrix codes) read by a group repeated once a character split into
  // their groups on the request's coroutine as short ones do.
  db_->ScriptResult("doc GetScannerParser", R"j("^(?<desc>(?:\\w|\\s)+);(?<cnt>\\d+)")j");
  // Repeats of a 32-character piece overshoot the size, 1504 for 1500 and 2304 for 2300, and are
  // cut to it exactly. The ";42" added after them must come back as cnt, with the whole text
  // before it as desc.
  for (size_t size : {1500u, 2300u}) {
    std::string desc;
    while (desc.size() < size) desc += "Code 0104650021234567 lot 21ABC ";
    desc.resize(size);
    auto r = Scan(R"({"data":")" + desc + R"(;42"})");
    EXPECT_EQ(r.Code(), 0) << size << " " << Json(r.body);
    const auto saved = LastSave().at("value");
    EXPECT_EQ(saved.at("desc"), desc.c_str()) << size;
    EXPECT_EQ(saved.at("cnt"), "42") << size;
  }

  auto wrong = Scan(body, "x");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(wrong.Code(), 4005);
  EXPECT_EQ(wrong.Msg(), "Предоставлен неправильный параметр idObj");
  EXPECT_EQ(Scan(R"({"deviceType":"x"})").Code(), 4006);
}

// How the save's answer becomes the reply. A text under warning, success or error gives the code
// and the message and is taken out of the result; the other keys stay under the document's id.
TEST_F(Timeline, ScannerResults) {
  struct Case {
    const char* name;
    std::function<void()> script;
    int64_t code;
    const char* msg;
    std::string result;  // "" for none
  };
  // A key counts as a notice only if it is a text: with {"warning":1,"success":"s"} the warning
  // stays in the result and success decides, giving 1000. With both error and warning, the error
  // wins and there is no result.
  const Case cases[] = {
      {"warning", [&] { db_->ScriptResult("doc SaveScanner", R"({"warning":"w","a":1})"); }, 2000, "w", Under(R"({"a":1})")},
      {"success", [&] { db_->ScriptResult("doc SaveScanner", R"({"success":"s"})"); }, 1000, "s", Under("{}")},
      {"error", [&] { db_->ScriptResult("doc SaveScanner", R"({"error":"E","warning":"w"})"); }, 4000, "E", ""},
      {"info and refreshMenu stay", [&] { db_->ScriptResult("doc SaveScanner", R"({"info":"i","refreshMenu":true})"); }, 0,
       "", Under(R"({"info":"i","refreshMenu":true})")},
      {"a warning that is no text", [&] { db_->ScriptResult("doc SaveScanner", R"({"warning":1,"success":"s"})"); }, 1000,
       "s", Under(R"({"warning":1})")},
      {"NULL", [&] { db_->ScriptNull("doc SaveScanner"); }, 4000, kNoResult, ""},
      {"undecodable", [&] { db_->ScriptResult("doc SaveScanner", R"("{")"); }, 4000, kUnreadable, ""},
      {"no object", [&] { db_->ScriptResult("doc SaveScanner", "[1]"); }, 4000, kUnreadable, ""},
      {"a message", [&] { db_->ScriptRaise("doc SaveScanner", "M"); }, 4002, "M", ""},
  };
  for (const auto& c : cases) {
    db_->ClearScripts();
    c.script();
    auto r = Scan(R"({"data":"x"})");
    EXPECT_EQ(r.Code(), c.code) << c.name << " " << Json(r.body);
    EXPECT_EQ(r.Msg(), c.msg) << c.name;
    if (!c.result.empty()) {
      EXPECT_EQ(Json(r.Result()), c.result) << c.name;
    }
  }
  // The scripted failure of the last case has to go before the rewritten statement can answer.
  db_->ClearScripts();
  // A number instead of JSON text or an object. The parameter is still used in the subquery, so
  // the binding works as in the ordinary statement.
  Core("doc SaveScanner", "select 5 from (select cast(:jsonParam as jsonb)) s");
  auto number = Scan(R"({"data":"x"})");
  EXPECT_EQ(number.Msg(), kUnreadable);
  // No row at all is treated the same as the NULL in the cases above.
  Core("doc SaveScanner", "select 1 from (select cast(:jsonParam as jsonb)) s where false");
  EXPECT_EQ(Scan(R"({"data":"x"})").Msg(), kNoResult);
}

}  // namespace
}  // namespace tarvik::testing
