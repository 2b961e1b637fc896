// One statement through the extended protocol, rows handed to a sink, closing instead of
// returning, and the position, hint and source line of a database error.
#include <gtest/gtest.h>

#include <thread>

#include "internal/server/dbpg/dbpg.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

// The server refuses a text of several commands while parsing it, so the count of 0 below shows
// that not even the first insert ran.
TEST(ExecSinglePg, SeveralStatementsFailBeforeAnyRuns) {
  Db().Exec("delete from dbpg_items");
  Conn c = Open();
  // The second text has a commit in the middle: had the commands run one by one, the first row
  // would have survived the later failure.
  for (const char* sql : {"insert into dbpg_items (name) values ('a'); insert into dbpg_items (name) values ('b')",
                          "insert into dbpg_items (name) values ('a'); commit; insert into dbpg_items (name) values ('b')"}) {
    c.Add(sql);
    auto st = c.ExecSingle(QueryType::Insert);
    ASSERT_FALSE(st) << sql;
    ASSERT_NE(st.error().Db(), nullptr);
    EXPECT_EQ(st.error().Db()->sqlstate, "42601");
  }
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items"), "0");

  // One statement runs as Exec would, parameters filled and rows loaded.
  c.Add("insert into dbpg_items (name) values (:n) returning name");
  c.SetParam("n", "it's");
  ASSERT_TRUE(c.ExecSingle());
  EXPECT_EQ(c.Vls(1, "name"), "it's");
  EXPECT_EQ(c.LastQueryType(), QueryType::InsertReturning);
  Db().Exec("delete from dbpg_items");
}

TEST(ExecSinglePg, ASinkReceivesEveryRowAndNoneIsKept) {
  Conn c = Open();
  c.Add("select g as n, 'x' || g as t, null::int as z from generate_series(1, 5) g");
  std::vector<std::string> seen;
  ASSERT_TRUE(c.ExecSingle(QueryType::Select, [&](const RowView& r) {
    // An ASSERT inside the sink leaves the lambda for that row, not the test, so the checks on
    // seen and Count are still needed after the call.
    ASSERT_EQ(r.Size(), 3);
    EXPECT_TRUE(r.IsNull(2));
    std::string t = std::get<std::string>(r.Vl(1).v);
    // An int4 column arrives as int64_t; std::get throws if the cell holds another alternative.
    seen.push_back(std::to_string(std::get<int64_t>(r.Vl(0).v)) + t);
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1x1", "2x2", "3x3", "4x4", "5x5"}));
  EXPECT_EQ(c.Count, 5);
  ASSERT_EQ(c.Columns.size(), 3u);
  EXPECT_EQ(c.Columns[1].name, "t");
  EXPECT_FALSE(c.Vl(1, 1));  // nothing kept

  // No rows: the columns still come.
  c.Add("select 1 as a, 2 as a where false");
  // Both columns are named a, so the size of 2 also shows that equal names are not merged.
  ASSERT_TRUE(c.ExecSingle(QueryType::Select, [](const RowView&) { FAIL(); }));
  EXPECT_EQ(c.Count, 0);
  EXPECT_EQ(c.Columns.size(), 2u);

  // A failure in the middle of the rows: the error, and the connection is usable again.
  c.Add("select 10 / (3 - g) as q from generate_series(1, 5) g");
  // g = 1 and g = 2 divide by 2 and 1 and reach the sink; g = 3 divides by zero. The sink has
  // therefore seen two rows by the time the error is returned, and a caller must not take
  // delivered rows as a sign of success.
  int rows = 0;
  auto st = c.ExecSingle(QueryType::Select, [&](const RowView&) { ++rows; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Db()->sqlstate, "22012");
  EXPECT_EQ(rows, 2);
  c.Add("select 1 as one");
  ASSERT_TRUE(c.ExecSingle());
  EXPECT_EQ(c.Vli64(1, "one"), 1);
}

TEST(ExecSinglePg, ADatabaseErrorCarriesPositionHintAndLine) {
  Conn c = Open();
  c.Add("select 1 +");
  auto st = c.ExecSingle(QueryType::Select);
  ASSERT_FALSE(st);
  const auto* db = st.error().Db();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->sqlstate, "42601");
  EXPECT_EQ(db->message, "syntax error at end of input");
  // Positions count from 1. The text has 10 characters, so an error at its end is reported at 11.
  EXPECT_EQ(db->position, 11);
  EXPECT_GT(db->line, 0);

  c.Add("select * from dbpg_itemz");
  // The result goes into st first, so the error outlives this expression while db is being read.
  db = (st = c.Exec()).error().Db();
  ASSERT_NE(db, nullptr);
  // "select * from " takes 14 characters, so the unknown table name starts at 15.
  EXPECT_EQ(db->position, 15);

  c.Add("select lower(1, 2)");
  db = (st = c.Exec()).error().Db();
  ASSERT_NE(db, nullptr);
  EXPECT_NE(db->hint.find("No function matches"), std::string::npos) << db->hint;

  c.Add("select 1 / 0 as x");  // a run-time error has no position in the statement
  db = (st = c.Exec()).error().Db();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->position, 0);
  EXPECT_EQ(db->hint, "");
}

TEST(ExecSinglePg, DiscardClosesTheConnectionForGood) {
  Conn c = Open();
  // The advisory lock belongs to the session and is held until that session ends, which makes it a
  // second witness that the backend is really gone.
  c.Add("select pg_backend_pid() as pid, pg_advisory_lock(4243) as l");
  ASSERT_TRUE(c.Exec());
  const std::string pid = c.Vls(1, "pid");
  c.Discard();
  EXPECT_TRUE(c.Closed());
  // The backend notices the closed socket and exits on its own time, so the test polls for up to
  // about a second. The check after the loop decides the outcome.
  for (int i = 0; i < 100; ++i) {
    if (Db().Scalar("select count(*) from pg_stat_activity where pid = $1::int", {pid}) == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Db().Scalar("select count(*) from pg_stat_activity where pid = $1::int", {pid}), "0");
  // pg_locks covers the whole cluster, hence the filter on the current database. A key this small
  // fits in the low half of the bigint, which is what objid shows.
  EXPECT_EQ(Db().Scalar("select count(*) from pg_locks where locktype = 'advisory' and objid = 4243"
                        " and database = (select oid from pg_database where datname = current_database())"),
            "0");
  // The pool opens another in its place.
  Conn d = Open();
  d.Add("select pg_backend_pid() as pid");
  ASSERT_TRUE(d.Exec());
  EXPECT_NE(d.Vls(1, "pid"), pid);
}

}  // namespace
}  // namespace tarvik::dbpg
