// The service table layers run by the database: the fixture's table 7100 of service 7001
// (tests/fixtures/600_services.sql), two groups of two rows, searched, filtered and sorted.

#include <gtest/gtest.h>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/serv/request_text.h"
#include "tests/internal/server/serv/columns_kit.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::serv {
namespace {

using tarvik::testing::ServiceColumn;

// Ids, types and captions must agree with the fixture's table 7100, since the built text reads
// cells by id (d."7101") and requests name columns by caption.
std::vector<common::TypeASP> Columns() {
  auto name = ServiceColumn(7101, "Наименование", "text");
  // The placeholder has to stand inside plain quotes: a template with it elsewhere makes the build
  // fail.
  name.Filter = "d.\"7101\"->>'value' ilike '%:filter_c7101%'";
  auto sum = ServiceColumn(7102, "Сумма", "numeric");
  sum.SumColumn = true;
  sum.SumColumnRound = 1;
  return {name, sum, ServiceColumn(7103, "Подписан", "bool"), ServiceColumn(7104, "Время", "time"),
          ServiceColumn(7105, "Создан", "timestamptz", false)};
}

class ServiceRequestTextDb : public tarvik::testing::StubSuite {
protected:
  // The ids of the rows the layered text answers, in its order.
  std::vector<std::string> Rows(common::Table& table, std::vector<common::TypeASP> columns = Columns()) {
    // The call may change the caller's table (it clears FirstRun and rewrites CustomFilter), which
    // is why Rows takes it by reference.
    auto rt = requestTextV2(columns, table, 7001, 7100, "main");
    EXPECT_TRUE(rt.ok()) << rt.error().Message();
    // EXPECT does not leave the function, so this return keeps a failed build from being
    // dereferenced. The empty list also means "no rows"; a test that expects none relies on the
    // checks here and after Query() to tell the two apart.
    if (!rt.ok()) return {};
    auto conn = dbpg::NewConnection({}, "main");
    EXPECT_TRUE(conn.ok());
    dbpg::SqlContext ctx;
    ctx.IdServ = 7001;
    ctx.IdPrmt = 7100;
    dbpg::GetSqlService(*conn, "serv test rows", &ctx, *rt);
    // The layers and the service id must be on the connection before Query() runs.
    conn->Rt = *rt;
    conn->SetParam("id_serv", int64_t(7001));
    auto st = conn->Query();
    EXPECT_TRUE(st.ok()) << st.error().Message() << "\n" << conn->SqlQuery();
    std::vector<std::string> ids;
    // Rows of the answer count from 1 to Count inclusive.
    for (int r = 1; r <= conn->Count; ++r) ids.push_back(conn->Vls(r, "id"));
    return ids;
  }
};

TEST_F(ServiceRequestTextDb, TheDatabaseRunsTheLayers) {
  common::Table table;
  table.IdPrmt = "7100";
  // Sorted by the table's sort then the level: each group before its rows.
  EXPECT_EQ(Rows(table), (std::vector<std::string>{"g1", "r1", "r2", "g2", "r3", "r4"}));

  table.Filter = "O'Brien*";  // a group row matches through the rows of its partition
  EXPECT_EQ(Rows(table), (std::vector<std::string>{"g1", "r1"}));

  common::Table filtered;
  filtered.IdPrmt = "7100";
  // The caption carries its displayed sum; the part from "[br]∑" on is cut before the column is
  // looked up. Only r1 is above 100, so r2 drops out while g1 stays.
  filtered.CustomFilter = common::TextMap{{"Сумма[br]∑ 135.75", ">100"}};
  EXPECT_EQ(Rows(filtered), (std::vector<std::string>{"g1", "r1"}));
  filtered.CustomFilter = common::TextMap{{"Наименование", "станок"}};  // the column's search template
  EXPECT_EQ(Rows(filtered), (std::vector<std::string>{"g1", "r1", "r2"}));

  common::Table hard;
  hard.IdPrmt = "7100";
  // An unsigned row reads "нет", so it is never empty.
  hard.HardFilter["Подписан"] = {{"yes", "bool", "", false}, {"empty", "text", "", false}};
  // Captions key HardFilter, but column ids key ExtendedFilter. "empty" matches nothing here, so
  // joining with "and" would answer no rows.
  hard.ExtendedFilter["7103"].Mode = "or";
  EXPECT_EQ(Rows(hard), (std::vector<std::string>{"g1", "r1", "g2", "r3"}));
  hard.HardFilter["Подписан"] = {{"no", "bool", "", false}};
  hard.HardFilter["Время"] = {{"before", "time", "10", false}};
  // A group matches when its rows meet each condition, one row apiece.
  EXPECT_EQ(Rows(hard), (std::vector<std::string>{"g1", "g2", "r4"}));
}

TEST_F(ServiceRequestTextDb, RequestValuesNeverBecomeSql) {
  // Each value would end a literal or name a bound value if it were read as SQL. Rows() also
  // expects the query to succeed, so a syntax error cannot pass for an empty answer.
  for (std::string evil : {"x') or 1=1 --", "x' or '1'='1", ":__sv1", "\\'; select 1; --"}) {
    common::Table table;
    table.IdPrmt = "7100";
    table.Filter = evil;
    EXPECT_TRUE(Rows(table).empty()) << evil;
    common::Table filtered;
    filtered.IdPrmt = "7100";
    // This caption's column has a search template, so the value is written into that template's
    // text.
    filtered.CustomFilter = common::TextMap{{"Наименование", evil}};
    EXPECT_TRUE(Rows(filtered).empty()) << evil;
    common::Table hard;
    hard.IdPrmt = "7100";
    hard.HardFilter["Наименование"] = {{"equal", "text", evil, false}};
    EXPECT_TRUE(Rows(hard).empty()) << evil;
  }
}

TEST_F(ServiceRequestTextDb, SortsAndTheFirstRun) {
  common::Table table;
  table.IdPrmt = "7100";
  table.SortBy = "7102";
  table.SortDesc = true;
  // The table's own sort and the level come first, so the chosen column only orders rows inside a
  // group.
  EXPECT_EQ(Rows(table), (std::vector<std::string>{"g1", "r1", "r2", "g2", "r3", "r4"}));

  common::Table first;
  first.IdPrmt = "7100";
  first.FirstRun = true;
  EXPECT_TRUE(Rows(first).empty());  // manualReload: the first answer has no rows
  EXPECT_FALSE(first.FirstRun);
  ASSERT_TRUE(first.CustomFilter);
  EXPECT_EQ(*first.CustomFilter, (common::TextMap{{"Наименование", "ст*"}}));
}

TEST_F(ServiceRequestTextDb, FailuresOfItsOwnQueries) {
  common::Table table;
  auto noConn = requestTextV2(Columns(), table, 7001, 7100, "no-such-database");
  ASSERT_FALSE(noConn.ok());
  EXPECT_EQ(noConn.error().Message(), common::kErrConnect);
  Db().Exec("alter table applied_system rename column config to config_gone");
  auto failed = requestTextV2(Columns(), table, 7001, 7100, "main");
  // The column is renamed back before any assertion, because a failed ASSERT would leave the test
  // with the schema changed.
  Db().Exec("alter table applied_system rename column config_gone to config");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), common::kErrDatabase);
}

TEST_F(ServiceRequestTextDb, OnAHeldConnectionNoOtherIsTaken) {
  auto held = dbpg::NewConnections({}, "main", kMaxConns);
  ASSERT_TRUE(held.ok());
  (*dbpg::GetPool("main"))->SetAcquireTimeout(std::chrono::milliseconds(200));
  common::Table table;
  table.IdPrmt = "7100";
  // Passing a connection instead of a database name must make the build use that one. With
  // kMaxConns held, asking the pool for another would run into the short timeout.
  auto rt = requestTextV2(Columns(), table, 7001, 7100, (*held)[0]);
  (*dbpg::GetPool("main"))->SetAcquireTimeout(dbpg::Pool::kDefaultAcquireTimeout);
  EXPECT_TRUE(rt.ok()) << rt.error().Message();
}

}  // namespace
}  // namespace tarvik::serv
