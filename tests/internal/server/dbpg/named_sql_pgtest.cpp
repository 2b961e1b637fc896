#include <gtest/gtest.h>

#include "internal/server/dbpg/dbpg.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

void Store(const std::string& table, const std::string& name, const std::string& body) {
  Db().Exec("insert into " + table + " (name, body) values ($1, $2)", {name, body});
}

TEST(NamedSqlPg, LoadStripsCommentsAndReadsSortMarkers) {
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
  EXPECT_EQ(c.Sql(), "select 1 x \n\n--#ls sort_date desc\nfrom t --\n");
  EXPECT_EQ(c.Name, "comments");
  EXPECT_EQ(c.Sort.TypeSort, "ls");
  EXPECT_EQ(c.Sort.Sort, " sort_date desc");
  EXPECT_EQ(c.SqlQuery(), c.Sql());

  GetSql(c, "both markers");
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
  rt.Where = {") d", "x = 1", "x > 0"};
  rt.OrderBy = {"order by x"};
  SqlContext ctx;
  GetSqlService(c, "=Список", &ctx, rt);
  ASSERT_FALSE(c.Err);
  EXPECT_EQ(c.Name, "Список");
  EXPECT_EQ(c.Sql(), "select * from (select 1 x \n\n) d where x = 1x > 0 order by x");
  EXPECT_TRUE(c.Sort.TypeSort.empty());
}

TEST(NamedSqlPg, DeparamedAndDiagnosticTexts) {
  Conn c = Open();
  c.SetParam("id", 7);
  c.SetParam("name", "O'Brien");
  c.Rt.ParamFilter["flt"] = "and y = 2";
  auto text = GetDeparamedQuery(c, "select :id, :name, :__sysSQL__ :flt");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "select 7, 'O''Brien', :__sysSQL__ and y = 2");
  EXPECT_EQ(c.Param.size(), 2u);

  Store("sys_sql", "diag", "select 1 as one");
  GetSql(c, "diag");
  EXPECT_EQ(GetSQLQuery(c), "\n\n== START diag\n\nselect 1 as one\n\n== FINISH diag\n");
}

}  // namespace
}  // namespace tarvik::dbpg
