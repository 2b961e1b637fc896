// The query console through the API v2 table: the expansion with the "@set" values, one
// statement run in a transaction that is rolled back, the result page, the connection closed
// after use, and the preparation of the "@set" block.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// Name under which the fixture records the calls of the database function that expands a text.
// Calls() gives each one back as JSON with "ctx", the system values, and "sql", the marked text;
// ScriptResult() and ScriptRaise() replace its answer.
constexpr std::string_view kStub = "pglobal.processing_sys_sql";

// Fixture with one administrator, one open session and two rows in dbpg_items. The rows are the
// witness for the rollback: a console run that managed to commit a change would show in Items().
class Console : public CredentialsTest {
protected:
  void SetUp() override {
    Open("adm_console");
    admin_ = kit_->Employee("Иванов Иван Иванович", "ivanov", "a", true);
    family_ = kit_->OpenFamily(admin_);
    db_->Exec("insert into dbpg_items (name) values ('a'), ('b')");
  }
  // Sends the body as the administrator. The default stop token belongs to no source and so never
  // fires; a test that plays a departing client passes its own.
  Reply Post(const std::string& path, const boost::json::object& body, std::stop_token stop = {}) {
    return kit_->Call("POST", "/adm" + path, Json(body), {kit_->Bearer(admin_, family_)}, kDefaultIP, std::move(stop));
  }
  // The options come by value because "body" is written into them, which also means that a "body"
  // among the options is replaced by the text.
  Reply Exec(const std::string& text, boost::json::object more = {}) {
    more["body"] = text;
    return Post("/exec-query", more);
  }
  // The rows of a run as JSON.
  static std::string Rows(const Reply& r) { return Json(r.Result().at("rows")); }
  // Reads the table through the test's own database handle and not through the console, so it sees
  // only what was committed. The ordering by id makes the untouched state read exactly "a,b".
  std::string Items() { return db_->Scalar("select string_agg(name, ',' order by id) from dbpg_items"); }

  std::string admin_, family_;
};

TEST_F(Console, APlainTextRunsWithEverySystemValueNull) {
  auto r = Exec("select 1 as a");
  ASSERT_EQ(r.Code(), 0) << r.Msg() << Json(r.body);
  const auto& res = r.Result().as_object();
  // The column description has to match field by field: a plain literal belongs to no table, hence
  // the two zeros, and the integer type is four bytes wide.
  EXPECT_EQ(Json(res.at("columns")),
            R"([{"Name":"a","TableOID":0,"TableAttributeNumber":0,"DataTypeOID":23,"DataTypeSize":4,"TypeModifier":-1,"Format":0}])");
  EXPECT_EQ(Rows(r), "[[1]]");
  EXPECT_GT(res.at("execTime").as_int64(), 0);
  EXPECT_EQ(res.at("totalRows").as_int64(), 1);
  // Options the request did not give are left out of the answer altogether, not sent as null.
  for (const char* absent : {"currentPage", "perPage", "filter", "sortBy", "sortDesc"}) EXPECT_FALSE(res.contains(absent));
  auto calls = db_->Calls(std::string(kStub));
  ASSERT_EQ(calls.size(), 1u);
  auto call = boost::json::parse(calls[0]);
  // The system value names are there even without "@set" lines; only their values are null. The
  // name goes into the failure message because the loop checks several of them.
  for (const auto& [k, v] : call.at("ctx").as_object()) EXPECT_TRUE(v.is_null()) << k;
  EXPECT_EQ(call.at("sql").as_string(), "select 1 as a");
}

TEST_F(Console, SetLinesFillTheSystemValuesAndTheText) {
  // The two placeholder forms, {{userid}} and :id_col, are each filled from a "@set" line. The
  // quoted value travels as a string and the bare digits as a number, which the "ctx" checks below
  // tell apart.
  const std::string text = "/*\n@set userid='u-1'\n@set id_col=8\n*/\nselect {{userid}}::text u, :id_col c";
  auto r = Exec(text);
  ASSERT_EQ(r.Code(), 0) << r.Msg() << Json(r.body);
  EXPECT_EQ(Rows(r), R"([["u-1",8]])");
  auto call = boost::json::parse(db_->Calls(std::string(kStub)).at(0));
  EXPECT_EQ(call.at("ctx").at("userid").as_string(), "u-1");
  EXPECT_EQ(call.at("ctx").at("id_col").as_int64(), 8);
  EXPECT_EQ(std::string(call.at("sql").as_string()),
            "/*\n@set userid='u-1'\n@set id_col=8\n*/\nselect {{userid}}/||\\/||\\text u, /||\\id_col c");  // colons marked

  // The copy operation returns the expanded text without running it. The marks are colons again,
  // the string value stands in quotes, the number does not, and the "@set" block stays on top.
  r = Post("/copy-debug-query", {{"body", text}});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().as_string(), "/*\n@set userid='u-1'\n@set id_col=8\n*/\nselect 'u-1'::text u, 8 c");
}

TEST_F(Console, ChangesAreRolledBackAndOnlyOneStatementRuns) {
  // "returning" makes the update yield rows, so the total of 2 proves that it did run, while the
  // unchanged table proves that it was undone.
  auto r = Exec("update dbpg_items set name = 'z' returning id");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().at("totalRows").as_int64(), 2);
  EXPECT_EQ(Items(), "a,b");

  // PostgreSQL refuses several commands in one prepared statement with 42601. The "commit" in the
  // middle therefore never gets the chance to end the surrounding transaction and keep the first
  // insert.
  r = Exec("insert into dbpg_items (name) values ('x'); commit; insert into dbpg_items (name) values ('y')");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_NE(r.Msg().find("\n[br]Code: 42601 "), std::string::npos) << r.Msg();
  // This is a single statement, so the rule above does not stop it. Here it is the open
  // transaction that helps: a "commit" inside a "do" block is refused with 2D000 when the block
  // runs within an outer transaction.
  r = Exec("do $$ begin insert into dbpg_items (name) values ('d'); commit; end $$");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_NE(r.Msg().find("\n[br]Code: 2D000 "), std::string::npos) << r.Msg();

  // A raw "@set" value cannot add statements to the expansion, nor a filtered text to the probe.
  r = Exec("/*\n@set id_obj=null,'x'); delete from dbpg_items; commit; select ((null\n*/\nselect 1 as one");
  // Both texts are shaped to close the surrounding SQL, add a delete with a commit, and open a new
  // statement that fits the remainder. They fail at different stages, which the two messages show,
  // and Items() afterwards proves that neither delete took effect.
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при подготовке запроса для отладки");
  r = Exec("select 1 a) q; delete from dbpg_items; commit; select * from (select 1 a", {{"filter", "1"}});
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении колонок таблицы результатов запроса");
  EXPECT_EQ(Items(), "a,b");

  // Kind detection stays: a statement of no known kind is not run.
  r = Exec("create table console_made (x int)");
  // This refusal uses the same code as a database error, but the reason stands in the error list
  // and not in the message.
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"тип запроса не определен"});
}

// An unquoted "@set" value is SQL that gets evaluated during the expansion, so it could write by
// calling a function. The expected 25006 is PostgreSQL's refusal to write in a read-only
// transaction, which stops the value before the user's statement is reached.
TEST_F(Console, ASetValueThatWritesLeavesNothingBehind) {
  // A sequence is the harder case: nextval() is not undone by a rollback, so rolling back alone
  // would leave a trace here.
  db_->Exec("create sequence console_seq");
  auto logins = [&] { return db_->Scalar("select count(*) from code_access where login = 'evil'"); };
  for (const char* text : {"/*\n@set id_obj=(select test_make_employee('Взлом', 'evil', 'x', true))::text\n*/\nselect 1 as one",
                           "/*\n@set id_col=(select nextval('console_seq'))\n*/\nselect 1 as one"}) {
    auto r = Exec(text);
    EXPECT_EQ(r.Code(), 4002) << text;
    EXPECT_NE(r.Msg().find("\n[br]Code: 25006 "), std::string::npos) << r.Msg();
    EXPECT_TRUE(r.Errors().empty());
    // The copy operation evaluates the same values although it does not run the statement, so it
    // has to refuse them too.
    EXPECT_EQ(Post("/copy-debug-query", {{"body", text}}).Code(), 4002) << text;
  }
  EXPECT_EQ(logins(), "0");
  // A fresh sequence reads "1 false". One successful nextval() would turn it into "1 true", and a
  // rollback would not turn it back.
  EXPECT_EQ(db_->Scalar("select last_value || ' ' || is_called from console_seq"), "1 false");

  // A value that only reads is the value it read.
  auto r = Exec("/*\n@set userid=(select max(name) from dbpg_items)\n*/\nselect {{userid}} as u");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Rows(r), R"([["b"]])");
}

// A session-level advisory lock outlives the rollback and goes away only with an unlock or the end
// of the session. Finding it released therefore shows that the connection was closed and not kept
// for the next request.
TEST_F(Console, TheConnectionIsClosedAfterTheRun) {
  auto r = Exec("select pg_advisory_lock(4242)");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  std::string held;
  // The server process ends a little after the client has closed its side, so the lock is polled,
  // with up to 100 pauses of 10 ms.
  for (int i = 0; i < 100; ++i) {
    // pg_locks covers the whole server, so the database is part of the condition; otherwise the
    // same lock number held in another database would be counted.
    held = db_->Scalar("select count(*) from pg_locks where locktype = 'advisory' and objid = 4242"
                      " and database = (select oid from pg_database where datname = current_database())");
    if (held == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(held, "0");
}

TEST_F(Console, AClientThatGoesAwayCancelsTheRun) {
  std::stop_source gone;
  // Post() blocks until the request is answered, so it needs a thread of its own while the test
  // watches the database and then requests the stop.
  std::thread request([&] { Post("/exec-query", {{"body", "select pg_sleep(30)"}}, gone.get_token()); });
  std::string pid;
  // The stop may only come once the statement is seen running, or the test would cancel a request
  // that has not reached the database. The pattern is anchored at the start, so this watching
  // query, which begins with "select pid", does not find itself.
  for (int i = 0; i < 500 && pid.empty(); ++i) {
    pid = db_->Scalar("select pid::text from pg_stat_activity where datname = current_database()"
                     " and query like 'select pg_sleep(30)%' and state = 'active'");
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(pid.empty());
  const auto cancelled = std::chrono::steady_clock::now();
  gone.request_stop();
  std::string active = "1";
  // One second is far below the 30 seconds of the sleep, so a process that is no longer active
  // within it was cancelled and did not simply finish.
  while (active != "0" && std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(1)) {
    active = db_->Scalar("select count(*) from pg_stat_activity where pid = $1::int and state = 'active'", {pid});
  }
  EXPECT_EQ(active, "0");
  // Until the request returns it is enough that the process is idle; after the join its session
  // must be gone from the server as well.
  request.join();
  EXPECT_EQ(db_->Scalar("select count(*) from pg_stat_activity where pid = $1::int", {pid}), "0");
}

TEST_F(Console, DatabaseErrorsAreFormattedForTheConsole) {
  auto r = Exec("select 1 +");
  EXPECT_EQ(r.Code(), 4002);
  // "select 1 +" has ten characters, so the error at the end of the input is at position 11. The
  // line number is left open by the pattern, and the Detail and Hint labels are expected even
  // though both are empty.
  EXPECT_TRUE(std::regex_match(r.Msg(), std::regex("Возникла ошибка при исполнении запроса Line,Pos: [0-9]+;11\n"
                                                   "\\[br\\]Code: 42601 syntax error at end of input\n"
                                                   "\\[br\\]Detail: \n\\[br\\]Hint: ")))
      << r.Msg();
  EXPECT_TRUE(r.Errors().empty());
  r = Exec("select 1 as a", {{"sortBy", "zz"}});
  // The sort column is not known to the query, and the database's own complaint about it comes
  // back in the console format.
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_NE(r.Msg().find("Code: 42703 column \"zz\" does not exist"), std::string::npos) << r.Msg();
}

TEST_F(Console, PagesOfTheResult) {
  const std::string rows25 = "select g from generate_series(1, 25) g";
  // Condenses an answer to "first-last/page/total", with "-" for a missing page. It takes the
  // front and back of the rows, so it may only be used for results with at least one row.
  auto page = [&](boost::json::object q) {
    auto r = Exec(rows25, std::move(q));
    EXPECT_EQ(r.Code(), 0) << r.Msg();
    const auto& rows = r.Result().at("rows").as_array();
    auto cp = r.Result().as_object().if_contains("currentPage");
    return Json(rows.front()) + "-" + Json(rows.back()) + "/" + (cp ? Json(*cp) : "-") + "/" +
           Json(r.Result().at("totalRows"));
  };
  // 25 rows in tens give three pages, the last holding 21 to 25. A page past the end becomes 3,
  // zero or less becomes 1, and INT64_MAX checks that no product of page and size overflows on the
  // way.
  EXPECT_EQ(page({{"perPage", 10}, {"currentPage", 3}}), "[21]-[25]/3/25");
  EXPECT_EQ(page({{"perPage", 10}, {"currentPage", 5}}), "[21]-[25]/3/25");
  EXPECT_EQ(page({{"perPage", 10}, {"currentPage", 0}}), "[1]-[10]/1/25");
  EXPECT_EQ(page({{"perPage", 10}, {"currentPage", -4}}), "[1]-[10]/1/25");
  EXPECT_EQ(page({{"perPage", 10}, {"currentPage", INT64_MAX}}), "[21]-[25]/3/25");
  // A page size of 0 turns paging off: all rows come back and currentPage is left out.
  EXPECT_EQ(page({{"perPage", 0}}), "[1]-[25]/-/25");

  // Unlike a page number out of range, a negative page size is not adjusted but refused.
  auto r = Exec(rows25, {{"perPage", -1}});
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  r = Exec("select 1 as a where false", {{"perPage", 10}, {"currentPage", 2}});
  ASSERT_EQ(r.Code(), 0);
  // Both searches must end at the same place, which means that the first "rows" key is followed by
  // null and then by another field. A result without rows is thus null and not an empty array.
  EXPECT_EQ(Json(r.Result()).find("\"rows\":null,"), Json(r.Result()).find("\"rows\""));
  EXPECT_EQ(r.Result().at("totalRows").as_int64(), 0);
  // There is no page to name in an empty result, though page 2 was asked for; the page size is
  // still echoed.
  EXPECT_FALSE(r.Result().as_object().contains("currentPage"));
  EXPECT_EQ(r.Result().at("perPage").as_int64(), 10);

  r = Exec("insert into dbpg_items (name) values ('c')");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // An insert without "returning" has no result columns, and the answer gives an empty array for
  // them, not null.
  EXPECT_EQ(Json(r.Result().at("columns")), "[]");
  EXPECT_EQ(Items(), "a,b");
}

TEST_F(Console, FilterSortAndAPartOfTheText) {
  const std::string text =
      "select 'foo' as a, 'bar' as \"x\"\"y\" union all select 'bxr', 'q' union all select 'zz', 'zz'";
  // The star stands for a run of characters, and a match in either column keeps the row: "bxr"
  // matches in the first, "bar" in the second, "zz" in none. Descending order by the column x"y
  // then puts "q" before "bar".
  auto r = Exec(text, {{"filter", "b*r"}, {"sortBy", "x\"y"}, {"sortDesc", true}});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Rows(r), R"([["bxr","q"],["foo","bar"]])");
  EXPECT_EQ(r.Result().at("filter").as_string(), "b*r");
  EXPECT_EQ(r.Result().at("sortBy").as_string(), "x\"y");
  EXPECT_TRUE(r.Result().at("sortDesc").as_bool());

  // The quote in the filter must not end the SQL literal it is placed in, and the lower-case "o'b"
  // must still find "O'Brien".
  r = Exec("select 'O''Brien' as n", {{"filter", "o'b"}});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Rows(r), R"([["O'Brien"]])");

  // Only the selected part runs, but its :n takes the 5 from the "@set" block of the whole text.
  // The whole text holds two statements and could not run as one.
  r = Exec("/*\n@set n=5\n*/\nselect 1 as x;\nselect :n as y", {{"bodypart", "select :n as y"}});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Rows(r), "[[5]]");
}

TEST_F(Console, CellsOfEveryKind) {
  auto r = Exec("select true, 1099511627776::int8, 1.5::numeric, 'NaN'::float8, '2024-02-29 10:00:00+03'::timestamptz,"
                " '{\"a\":1}'::jsonb, '\\x0102'::bytea, null");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  // Integers and numerics stay JSON numbers. NaN has no JSON number and becomes a string, the time
  // is written in RFC 3339 form, jsonb arrives as a string in PostgreSQL's own spacing, and the
  // bytes 01 02 become base64 "AQI=".
  EXPECT_EQ(Rows(r), R"([[true,1099511627776,1.5,"NaN","2024-02-29T10:00:00+03:00","{\"a\": 1}","AQI=",null]])");
  EXPECT_EQ(r.Result().at("columns").at(5).at("DataTypeOID").as_int64(), 3802);
}

TEST_F(Console, AFailingExpansion) {
  // The scripted error stays in force for the three requests below. Running and copying report it
  // with code 4000, the preparation with 4002 and a message of its own.
  db_->ScriptRaise(std::string(kStub), "нет контекста");
  auto r = Exec("select 1");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при подготовке запроса для отладки");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"Возникла ошибка при получении таблицы результатов запроса нет контекста"});
  r = Post("/copy-debug-query", {{"body", "select 1"}});
  EXPECT_EQ(r.Code(), 4000);
  r = Post("/prepare-params", {{"body", "select 1"}});
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении таблицы готового запроса");
}

TEST_F(Console, PreparationWritesTheSetBlock) {
  auto prepare = [&](const std::string& text) {
    auto r = Post("/prepare-params", {{"body", text}});
    EXPECT_EQ(r.Code(), 0) << r.Msg();
    return std::string(r.Result().as_string());
  };
  EXPECT_EQ(prepare("select 1"), "/*\n*/\n\n");
  // The repeated :a gives one line, the cast x::int gives none, and only userId is filled in, with
  // the id of the administrator who asks. The other value is left open after "=".
  EXPECT_EQ(prepare("select x from t where a = :a and x::int > 0 and u = :userId and b = :a"),
            "/*\n@set a=\n@set userId='" + admin_ + "'\n*/\n\n");
  // The marker has no effect inside a line or block comment, so comments have to be removed before
  // it is looked for.
  EXPECT_EQ(prepare("select 1 -- $resInclude"), "/*\n*/\n\n");
  EXPECT_EQ(prepare("select 1 /* $resInclude */"), "/*\n*/\n\n");
  // Outside a comment the marker counts in any letter case and adds the system value names,
  // although the text itself has no parameter. Of these only userid gets a value.
  EXPECT_EQ(prepare("select $RESINCLUDE"), "/*\n@set id_col=\n@set id_grown=\n@set id_obj=\n@set id_obj_rlt_cnt=\n"
                                           "@set id_prmt=\n@set userid='" + admin_ + "'\n*/\n\n");
  // A parameter that only the rewritten text has.
  db_->ScriptResult(std::string(kStub), R"("select /||\\only")");
  EXPECT_EQ(prepare("select 1"), "/*\n@set only=\n*/\n\n");
  auto call = boost::json::parse(db_->Calls(std::string(kStub)).back());
  for (const auto& [k, v] : call.at("ctx").as_object()) EXPECT_TRUE(v.is_null()) << k;
}

TEST_F(Console, OnlyAdministratorsAndWellFormedBodies) {
  auto user = kit_->Employee("Сидоров", "sidorov", "s");
  auto family = kit_->OpenFamily(user);
  for (const char* path : {"/exec-query", "/copy-debug-query", "/prepare-params"}) {
    auto r = kit_->Call("POST", std::string("/adm") + path, R"({"body":"select 1"})", {kit_->Bearer(user, family)});
    EXPECT_EQ(r.Code(), 4000) << path;
    EXPECT_EQ(r.Msg(), "Необходимо быть администратором для совершения данного действия");
  }
  // Each body is valid JSON with a wrong type: a page as a string, a fractional size, a size one
  // above INT64_MAX, a text that is a number, and an array in place of the object.
  for (const char* body : {R"({"body":"select 1","currentPage":"1"})", R"({"body":"select 1","perPage":1.5})",
                           R"({"body":"select 1","perPage":9223372036854775808})", R"({"body":1})", "[]"}) {
    auto r = kit_->Call("POST", "/adm/exec-query", body, {kit_->Bearer(admin_, family_)});
    EXPECT_EQ(r.Code(), 4006) << body;
  }
  auto r = kit_->Call("POST", "/adm/prepare-params", R"({"body":false})", {kit_->Bearer(admin_, family_)});
  EXPECT_EQ(r.Code(), 4006);
  // None of the refusals above got as far as the expansion function.
  EXPECT_EQ(db_->Calls(std::string(kStub)).size(), 0u);
}

}  // namespace
}  // namespace tarvik::testing
