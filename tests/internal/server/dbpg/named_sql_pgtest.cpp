/*
 * Checks how SQL texts stored by name in sys_sql_core and sys_sql are loaded into a Conn, cleaned
 * of comments, pre-processed and wrapped, then run or printed. GetSql puts the text, its name and
 * its sort marker on the connection, and a failed load leaves an error there that a later Exec
 * returns. Passing a SqlContext adds the pre-processing step, which is itself a named text and so
 * must be present in the tables. Within a WorkScope the texts read are remembered, which the tests
 * show by editing rows between loads.
 */
#include <gtest/gtest.h>

#include "internal/server/dbpg/dbpg.h"
#include "internal/server/dbpg/request_memo.h"
#include "pkg/fiber/work.h"
#include "tests/internal/server/dbpg/query_type_reference.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

// The table name is concatenated because a bound parameter cannot stand for an identifier. Name
// and body are bound, so quotes in a stored text need no escaping.
void Store(const std::string& table, const std::string& name, const std::string& body) {
  Db().Exec("insert into " + table + " (name, body) values ($1, $2)", {name, body});
}

TEST(NamedSqlPg, LoadStripsCommentsAndReadsSortMarkers) {
  // The same name stands in both tables, and the core row must win.
  Store("sys_sql_core", "both", "select 'core' as src");
  Store("sys_sql", "both", "select 'admin' as src");
  Store("sys_sql", "comments", "select 1 x -- note\n/* block\ncomment */\n--#ls sort_date desc\nfrom t --\n");
  Store("sys_sql", "both markers", "select 1\n--#ls a\n--#fs b desc\n");
  Store("sys_sql", "first line", "select 1 -- x\n/* only a comment */");
  Conn c = Open();
  GetSql(c, "both");
  ASSERT_FALSE(c.Err);
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Vls(1, "src"), "core");

  GetSql(c, "comments");
  ASSERT_FALSE(c.Err);
  // The note and the block comment are gone but their line breaks remain, which leaves the empty
  // line. The sort marker and the bare "--" at the end of a line are kept.
  EXPECT_EQ(c.Sql(), "select 1 x \n\n--#ls sort_date desc\nfrom t --\n");
  EXPECT_EQ(c.Name, "comments");
  EXPECT_EQ(c.Sort.TypeSort, "ls");
  // Sort is what follows the two-letter tag, leading space included.
  EXPECT_EQ(c.Sort.Sort, " sort_date desc");
  EXPECT_EQ(c.SqlQuery(), c.Sql());

  GetSql(c, "both markers");
  // With both markers in a text, the fs one is taken.
  EXPECT_EQ(c.Sort.TypeSort, "fs");
  EXPECT_EQ(c.Sort.Sort, " b desc");
  GetSql(c, "first line");
  EXPECT_EQ(c.Sql(), "select 1 \n");
}

TEST(NamedSqlPg, MissingTitleIsStickyEmptyResult) {
  Conn c = Open();
  c.Add("select 1 as kept");
  GetSql(c, "no such title");
  ASSERT_TRUE(c.Err);
  EXPECT_EQ(c.Err->Message(), "пустой результат\n");
  // A failed load leaves the previous text in place, yet the Exec below returns the load's error
  // instead of running it.
  EXPECT_EQ(c.Sql(), "select 1 as kept");
  c.SetParam("a", 1);
  auto st = c.Exec();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "пустой результат\n");
}

TEST(NamedSqlPg, PreprocessingAndWrappers) {
  Store("sys_sql", "plain", "select 1 x");
  Store("sys_sql", "with ids", "select '{{id_obj}}'::text obj, {{id_prmt}} prmt, :p::int p");
  Conn c = Open();
  SqlContext empty;
  // Even an empty context turns on pre-processing and the wrapper; a call without one leaves the
  // text bare, as in the tests above.
  GetSql(c, "plain", &empty);
  ASSERT_FALSE(c.Err) << c.Err->Message();
  EXPECT_EQ(c.Sql(), "select * from (select 1 x) d ");

  SqlContext ids;
  ids.IdObj = "doc-1";
  ids.IdPrmt = 42;
  ids.Where = "where prmt = 42";
  ids.OrderBy = " order by prmt";
  GetSql(c, "with ids", &ids);
  ASSERT_FALSE(c.Err) << c.Err->Message();
  // The text's own placeholder and cast came back from the database untouched.
  EXPECT_EQ(c.Sql(), "select * from (select 'doc-1'::text obj, 42 prmt, :p::int p) d  where prmt = 42  order by prmt");
  auto sent = Db().Scalar("select count(*) from sys_error");
  EXPECT_EQ(sent, "0");

  // A bare "order by" counts as no order. Appended as it stands, it would end the statement in a
  // clause without columns, which the server rejects.
  SqlContext noOrder;
  noOrder.OrderBy = " order by ";
  GetSql(c, "plain", &noOrder);
  EXPECT_EQ(c.Sql(), "select * from (select 1 x) d ");

  c.SetParam("p", 5);
  GetSql(c, "with ids", &ids);
  EXPECT_EQ(c.Param.count("p"), 1u);  // parameters set before the load stay
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Vls(1, "obj"), "doc-1");
  EXPECT_EQ(c.Vli64(1, "p"), 5);
}

TEST(NamedSqlPg, FailingPreprocessingKeepsTheLoadedText) {
  Store("sys_sql", "plain", "select 1 x");
  // The pre-processing text may come from either table, so both are cleared to make its lookup
  // fail. The body has been loaded by then and stays on the connection without its wrapper, but
  // the error still blocks Exec.
  Db().Exec("delete from sys_sql_core where name = 'dbpg processing_sys_sql'");
  Db().Exec("delete from sys_sql where name = 'dbpg processing_sys_sql'");  // the fixture's own
  Conn c = Open();
  SqlContext ctx;
  GetSql(c, "plain", &ctx);
  ASSERT_TRUE(c.Err);
  EXPECT_EQ(c.Err->Message(), "пустой результат\n");
  EXPECT_EQ(c.Sql(), "select 1 x");
  EXPECT_FALSE(c.Exec());
}

TEST(NamedSqlPg, ServiceForm) {
  Store("sys_sql", "Список", "select 1 x -- all line comments go\n--#ls gone\n");
  Conn c = Open();
  RequestText rt;
  rt.Select = "select * from (";
  // The first element closes the subquery opened by Select and goes straight after the body. The
  // others follow " where " with nothing put between them, so x = 1 and x > 0 come out as "x = 1x
  // > 0". The text is compared here, not executed.
  rt.Where = {") d", "x = 1", "x > 0"};
  rt.OrderBy = {"order by x"};
  SqlContext ctx;
  GetSqlService(c, "=Список", &ctx, rt);
  ASSERT_FALSE(c.Err);
  // The leading "=" is not part of the stored name.
  EXPECT_EQ(c.Name, "Список");
  EXPECT_EQ(c.Sql(), "select * from (select 1 x \n\n) d where x = 1x > 0 order by x");
  // This form strips the sort marker along with the other line comments, so no sort is read.
  EXPECT_TRUE(c.Sort.TypeSort.empty());
}

// A request reads a text once: an edit made while it runs is not seen half-way, in the text or
// in its pre-processing, and the next request sees it.
TEST(NamedSqlPg, TextsAreReadOnceARequest) {
  Db().Exec("delete from sys_sql where name = 'dbpg processing_sys_sql'");
  // This processing text hands its input back unchanged, so differences in the results below come
  // from the ids or from the edits.
  Store("sys_sql", "dbpg processing_sys_sql", "select :__sysSQL__ as sql");
  Store("sys_sql", "memo edited", "select 'before' v, '{{id_obj}}'::text obj");
  auto edit = [](const char* to) { Db().Exec("update sys_sql set body = $1 where name = 'memo edited'", {to}); };
  SqlContext first, second;
  first.IdObj = "doc-1";
  second.IdObj = "doc-2";
  {
    // The scope marks one request; leaving the block ends it, and the next block starts with
    // nothing remembered.
    fiber::WorkScope request(std::make_shared<fiber::Work>());
    Conn c = Open();
    GetSql(c, "memo edited");
    EXPECT_EQ(c.Sql(), "select 'before' v, '{{id_obj}}'::text obj");
    GetSql(c, "memo edited", &first);
    ASSERT_FALSE(c.Err) << c.Err->Message();
    EXPECT_EQ(c.Sql(), "select * from (select 'before' v, 'doc-1'::text obj) d ");
    edit("select 'after' v, '{{id_obj}}'::text obj");
    // The edited processing would give null instead of the text. The load for doc-2 below can
    // succeed only if the processing text, too, is the one read before this edit.
    Db().Exec("update sys_sql set body = 'select null::text as sql' where name = 'dbpg processing_sys_sql'");
    GetSql(c, "memo edited");
    EXPECT_EQ(c.Sql(), "select 'before' v, '{{id_obj}}'::text obj");
    GetSql(c, "memo edited", &first);
    EXPECT_EQ(c.Sql(), "select * from (select 'before' v, 'doc-1'::text obj) d ");
    // Other ids are processed anew, from the text and the processing the request read first.
    GetSql(c, "memo edited", &second);
    ASSERT_FALSE(c.Err) << c.Err->Message();
    EXPECT_EQ(c.Sql(), "select * from (select 'before' v, 'doc-2'::text obj) d ");
    // The service form strips other comments, so it is a text of its own.
    GetSqlService(c, "memo edited", nullptr, {});
    EXPECT_EQ(c.Sql(), "select 'after' v, '{{id_obj}}'::text obj");
  }
  // The second request reads the processing text afresh, so a working one has to be back before it
  // starts.
  Db().Exec("update sys_sql set body = 'select :__sysSQL__ as sql' where name = 'dbpg processing_sys_sql'");
  {
    fiber::WorkScope request(std::make_shared<fiber::Work>());
    Conn c = Open();
    GetSql(c, "memo edited", &first);
    ASSERT_FALSE(c.Err) << c.Err->Message();
    EXPECT_EQ(c.Sql(), "select * from (select 'after' v, 'doc-1'::text obj) d ");
  }
  // Outside a request nothing is remembered.
  edit("select 'outside' v");
  Conn c = Open();
  GetSql(c, "memo edited");
  EXPECT_EQ(c.Sql(), "select 'outside' v");
  edit("select 'outside again' v");
  GetSql(c, "memo edited");
  EXPECT_EQ(c.Sql(), "select 'outside again' v");
  EXPECT_EQ(RequestMemo::Current(), nullptr);
}

// Every text of the fixtures, as stored and as loaded, gets the type the seven patterns give it.
TEST(NamedSqlPg, QueryTypeOfEveryFixtureText) {
  auto rows = Db().Query("select name, body from sys_sql_core union all select name, body from sys_sql");
  // Keeps the loop from passing on an empty or barely filled fixture.
  ASSERT_GT(rows.size(), 100u);
  Conn c = Open();
  for (const auto& row : rows) {
    const std::string body = row[1].value_or("");
    EXPECT_EQ(DetectQueryType(body), test::ReferenceQueryType(body)) << *row[0];
    // Stripping comments can remove words that the patterns match, so the stored and the loaded
    // form may differ in type and are compared separately.
    auto loaded = LoadBody(c, row[0].value_or(""));
    ASSERT_TRUE(loaded) << *row[0];
    EXPECT_EQ(DetectQueryType(*loaded), test::ReferenceQueryType(*loaded)) << *row[0];
  }
}

TEST(NamedSqlPg, DeparamedAndDiagnosticTexts) {
  Conn c = Open();
  c.SetParam("id", 7);
  c.SetParam("name", "O'Brien");
  c.Rt.ParamFilter["flt"] = "and y = 2";
  auto text = GetDeparamedQuery(c, "select :id, :name, :__sysSQL__ :flt");
  ASSERT_TRUE(text);
  // Parameters become literals with quotes doubled, the filter fragment goes in verbatim, and
  // :__sysSQL__ stays as a placeholder although no such parameter is set. The size check below
  // shows that filling adds nothing to the connection's own parameters.
  EXPECT_EQ(*text, "select 7, 'O''Brien', :__sysSQL__ and y = 2");
  EXPECT_EQ(c.Param.size(), 2u);

  Store("sys_sql", "diag", "select 1 as one");
  GetSql(c, "diag");
  // The name left by GetSql labels both the start and the finish line.
  EXPECT_EQ(GetSQLQuery(c), "\n\n== START diag\n\nselect 1 as one\n\n== FINISH diag\n");
}

}  // namespace
}  // namespace tarvik::dbpg
