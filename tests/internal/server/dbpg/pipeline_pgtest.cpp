// Statements sent together (Conn::ExecPipelined) against the same statements run one by one:
// each outcome, its error text and the journal are the same, a failure fails only its own.
#include <gtest/gtest.h>

#include "internal/server/dbpg/dbpg.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

// What a reader can see of an outcome.
std::string Outcome(const Conn& c) {
  // A failed statement is told by its SQLSTATE and message alone, with "-" when the error did not
  // come from the database; rows are not read then.
  if (c.Err) {
    const auto* db = c.Err->Db();
    return "error " + (db ? db->sqlstate : std::string("-")) + ": " + c.Err->Message();
  }
  std::string out = std::to_string(static_cast<int>(c.LastQueryType())) + " rows " + std::to_string(c.Count) + ":";
  // Rows and columns count from 1. Cells are read by position, not by name, so both columns of
  // "select 1 as a, 2 as a" show up.
  for (int r = 1; r <= c.Count; ++r)
    for (size_t k = 1; k <= c.Columns.size(); ++k) out += " " + c.Vls(r, int(k));
  return out;
}

// The order matters, as later statements read what earlier ones wrote: the insert stores "it's",
// the update makes it "it's!", and the count then looks for that value. The table must be empty at
// the start.
std::vector<Batched> Statements() {
  return {
      {"select :a::int + 1 as n, 'x' as t", {{"a", 1}}},
      {"insert into dbpg_items (name) values (:n)", {{"n", "it's"}}},
      {"select 1 / (:z::int) as boom", {{"z", 0}}},  // fails in the middle
      {"select name from dbpg_items order by id", {}},
      {"select 1 as a; select 2 as b", {}, QueryType::Select},  // several statements in one text
      {"select 1 as a, 2 as a", {}},                              // a repeated column
      {"update dbpg_items set name = name || '!' returning name", {}},
      {"select count(*) from dbpg_items where name = :n", {{"n", "it's!"}}},
      {"vacuum dbpg_items", {}},  // no kind can be read (last: Exec keeps such a text in the buffer)
  };
}

// The outcomes of the batch on c, sent together or one by one, and the journal they left.
std::vector<std::string> Outcomes(Conn& c, const std::vector<Batched>& batch, bool together) {
  Db().Exec("delete from sys_error");
  std::vector<std::string> seen;
  if (together) {
    // The callback has to take the outcome at once, because c shows each statement's result in
    // turn.
    c.ExecPipelined(batch, [&](size_t i) {
      // Statement i must be reported when exactly i outcomes are stored, which catches a skipped,
      // repeated or reordered call.
      EXPECT_EQ(i, seen.size());
      seen.push_back(Outcome(c));
    });
  } else {
    for (const auto& b : batch) {
      c.Add(b.sql);
      for (const auto& [name, value] : b.params) c.SetParam(name, value);
      // The return value is not checked: a failure is an outcome too, read from c.Err, and the
      // loop goes on as the batch does.
      c.Exec(b.type);
      seen.push_back(Outcome(c));
    }
  }
  // The journal goes last, as one more element. Its ids only set the order and stay out of the
  // text, since they differ between two runs that are otherwise equal.
  seen.push_back("journal " + Db().Scalar("select string_agg(er || ' | ' || body, ' / ' order by id) from sys_error"));
  return seen;
}

TEST(PipelinePg, SameOutcomesAsOneByOne) {
  auto run = [](bool together) {
    // Without this the second run would also find the row of the first, and its select would give
    // two names instead of one.
    Db().Exec("delete from dbpg_items");
    Conn c = Open();
    return Outcomes(c, Statements(), together);
  };
  const auto oneByOne = run(false);
  const auto together = run(true);
  EXPECT_EQ(together, oneByOne);
  ASSERT_EQ(together.size(), Statements().size() + 1);
  EXPECT_EQ(together[0], "1 rows 1: 2 x");
  EXPECT_NE(together[2].find("error 22012"), std::string::npos) << together[2];
  EXPECT_EQ(together[3], "1 rows 1: it's") << "the failure ended only its own statement";
  // Of several statements in one text the last result is the one seen: 2, not 1.
  EXPECT_EQ(together[4], "1 rows 1: 2");
  EXPECT_EQ(together[7], "1 rows 1: 1");
  Db().Exec("delete from dbpg_items");
  Db().Exec("delete from sys_error");
}

// The statements of the connection prepared so far.
std::vector<std::string> PreparedOn(Conn& c) {
  // Prepared statements belong to a session, so the question must go through the very connection
  // under test.
  c.Add("select statement from pg_prepared_statements order by statement");
  EXPECT_TRUE(c.Query());
  std::vector<std::string> out;
  for (int i = 1; i <= c.Count; ++i) out.push_back(c.Vls(i, 1));
  return out;
}

TEST(PipelinePg, TextsUsedAgainGoPreparedAndAnswerAsFilled) {
  Db().Exec("create table if not exists dbpg_plan_pipe (a int)");
  Db().Exec("delete from dbpg_plan_pipe");
  Db().Exec("insert into dbpg_plan_pipe values (1), (2)");
  // The pipe_ aliases become part of the statement text and serve below to find each one in the
  // server's list.
  const std::string builder = "select jsonb_build_object('k', :x, 'n', :i) as pipe_built, :x::text as t";
  const std::string divide = "select 10 / (:z::int) as pipe_divided";
  const std::string untyped = "select :n as pipe_untyped, :n is null as isnull";  // cannot be typed: never prepared
  const std::string table = "select * from dbpg_plan_pipe where a >= :a order by a";
  std::vector<Batched> batch;
  for (int i = 0; i < 4; ++i) {
    batch.push_back({builder, {{"x", "it's " + std::to_string(i)}, {"i", i}}});
    // Round i = 2 divides by zero. Each round adds four statements, so that failure is outcome 2 *
    // 4 + 1 = 9, checked below.
    batch.push_back({divide, {{"z", i - 2}}});  // the third fails
    batch.push_back({untyped, {{"n", nullptr}}});
    batch.push_back({table, {{"a", i}}});
  }
  auto outcomes = [&](Conn& c, bool together) { return Outcomes(c, batch, together); };
  Conn alone = Open();
  Conn piped = Open();
  const auto oneByOne = outcomes(alone, false);
  EXPECT_EQ(outcomes(piped, true), oneByOne) << "prepared in the pipeline";
  EXPECT_EQ(outcomes(piped, true), oneByOne) << "by the names prepared before";
  const auto statements = PreparedOn(piped);
  auto has = [&](std::string_view part) {
    for (const auto& s : statements)
      if (s.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("jsonb_build_object('k', $1, 'n', $2)")) << "a JSON builder's text argument is a text";
  EXPECT_TRUE(has("pipe_divided"));
  EXPECT_FALSE(has("pipe_untyped"));
  EXPECT_NE(oneByOne[9].find("error 22012"), std::string::npos) << oneByOne[9];

  // A change of the table under a prepared statement: it is prepared anew, with the new columns.
  Db().Exec("alter table dbpg_plan_pipe add column b text default 'x'");
  // The two calls may be evaluated in either order: each clears the journal before it starts, and
  // the batch only reads the table. The "select *" rows must now carry the new column's 'x' as
  // well.
  EXPECT_EQ(outcomes(piped, true), outcomes(alone, false)) << "after the change";
  Db().Exec("drop table dbpg_plan_pipe");
  Db().Exec("delete from sys_error");
}

TEST(PipelinePg, TheHoldersBufferStaysAndManyGoInChunks) {
  Conn c = Open();
  // Text and value are put in the buffer before the batch and run only after it, so a batch that
  // used or cleared the buffer would spoil the final 42.
  c.Add("select :k::int as k");
  c.SetParam("k", 42);
  std::vector<Batched> batch;
  for (int i = 0; i < 300; ++i) batch.push_back({"select :i::int * 2", {{"i", i}}});
  int64_t sum = 0, reads = 0;
  c.ExecPipelined(batch, [&](size_t i) {
    EXPECT_FALSE(c.Err);
    EXPECT_EQ(c.Vli64(1, 1), int64_t(i) * 2);
    sum += c.Vli64(1, 1);
    // Counted apart from the sum, because statement 0 adds nothing to it and its missing call
    // would go unnoticed there.
    ++reads;
  });
  EXPECT_EQ(reads, 300);
  // Twice the sum of 0 to 299, that is 2 * (299 * 300 / 2) = 89700.
  EXPECT_EQ(sum, 299 * 300);
  ASSERT_TRUE(c.Exec());
  EXPECT_EQ(c.Vli64(1, "k"), 42);
}

TEST(PipelinePg, InsideATransactionAFailureAbortsItAsOneByOne) {
  Db().Exec("delete from dbpg_items");
  Conn c = Open();
  ASSERT_TRUE(c.BeginTrans());
  std::vector<std::string> seen;
  c.ExecPipelined({{"insert into dbpg_items (name) values ('a')", {}}, {"select 1/0", {}}, {"select 1", {}}},
                  [&](size_t) { seen.push_back(Outcome(c)); });
  // The statement after the failure is still reported, with an error of its own.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].find("22012"), std::string::npos);
  // 25P02 is the server's refusal to run anything more in a failed transaction. Outside a
  // transaction the statement after a failure runs normally, as the first test shows.
  EXPECT_NE(seen[2].find("25P02"), std::string::npos) << seen[2];
  EXPECT_TRUE(c.RollbackTrans());
  // The insert itself succeeded; the rollback is what removes its row.
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items"), "0");
  Db().Exec("delete from sys_error");
}

}  // namespace
}  // namespace tarvik::dbpg
