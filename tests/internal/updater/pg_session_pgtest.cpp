/*
 * Runs PgSession against a real PostgreSQL database and pins down what its callers rely on. The
 * fixture makes a database and one open session for a test; the tests then send statements through
 * Exec, Query and Stream and look at rows, notices and errors. Results arrive as a value or an
 * error with a message, and a failed statement also carries the server's sqlstate. Transactions
 * are opened on the session itself and committed through a TxGuard. After an abandoned stream or a
 * failure, the same session must still answer another query.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "internal/updater/pg_session.h"
#include "internal/updater/statements.h"
#include "tests/support/test_database.h"

namespace tarvik::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class PgSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running side by side on one server from using the same
    // database name.
    db_ = testing::TestDatabase::CreateNamed("t_upd_session_" + std::to_string(::getpid()), "template0");
    auto s = PgSession::Connect(db_->ConnInfo());
    ASSERT_TRUE(s) << s.error().Message();
    session_.emplace(std::move(*s));
  }
  // Declared before session_, so it is destroyed after it: the connection closes before the
  // database object goes.
  std::unique_ptr<testing::TestDatabase> db_;
  std::optional<PgSession> session_;
};

TEST_F(PgSessionTest, ConnectionTextsAndFailures) {
  auto bad = PgSession::CheckConnString("host='unterminated");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), StartsWith("ошибка парсирования строки подключения: "));
  EXPECT_TRUE(PgSession::CheckConnString(db_->ConnInfo()));
  auto refused = PgSession::Connect("host=127.0.0.1 port=1 connect_timeout=5");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), ::testing::HasSubstr("127.0.0.1"));
}

TEST_F(PgSessionTest, StatementsParametersAndNotices) {
  std::vector<Notice> notices;
  session_->OnNotice([&](const Notice& n) { notices.push_back(n); });
  ASSERT_TRUE(session_->Exec("create table t (a text); insert into t values ('x'); "
                             "do $$ begin raise notice 'n' using detail = 'd'; raise warning 'w'; end $$"));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].severity, "NOTICE");
  EXPECT_EQ(notices[0].sqlstate, "00000");
  EXPECT_EQ(notices[0].detail, "d");
  EXPECT_EQ(notices[1].severity, "WARNING");
  EXPECT_EQ(notices[1].sqlstate, "01000");

  // The second array element holds a comma, a double quote and a backslash, which are special in
  // PostgreSQL's array syntax; it must come back unchanged, as one of 2 elements.
  auto r = session_->Query("select $1::text is null, array_length($2::text[], 1), ($2::text[])[2]",
                           {std::nullopt, TextArray({"erp", "a,\"b\\"})});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(r->rows[0], ElementsAre(Cell("t"), Cell("2"), Cell("a,\"b\\")));

  auto failed = session_->Exec("select * from missing_table");
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().Db(), nullptr);
  EXPECT_EQ(failed.error().Db()->sqlstate, "42P01");
}

TEST_F(PgSessionTest, TransactionsRollBackUnlessCommitted) {
  ASSERT_TRUE(session_->Exec("create table t (a int)"));
  {
    ASSERT_TRUE(session_->BeginSerializable());
    TxGuard tx(*session_);
    ASSERT_TRUE(session_->Exec("insert into t values (1)"));
  }
  {
    ASSERT_TRUE(session_->BeginSerializable());
    TxGuard tx(*session_);
    ASSERT_TRUE(session_->Exec("insert into t values (2)"));
    ASSERT_TRUE(tx.Commit());
  }
  // Row 1 went with its guard, which left scope without Commit; only the committed 2 remains.
  EXPECT_EQ(session_->Query("select string_agg(a::text, ',') from t", {})->rows[0][0], Cell("2"));
}

TEST_F(PgSessionTest, StreamsRowByRowAndAClosedStreamFreesTheConnection) {
  {
    auto rows = session_->Stream("select g as query, g % 3 as ord from generate_series(1, $1::int) g", {"3"});
    ASSERT_TRUE(rows) << rows.error().Message();
    EXPECT_THAT(rows->Columns(), ElementsAre("query", "ord"));
    std::vector<std::string> seen;
    while (true) {
      auto row = rows->Next();
      ASSERT_TRUE(row) << row.error().Message();
      // An empty optional inside a successful result marks the end of the rows; an error would
      // make row itself false.
      if (!*row) break;
      seen.push_back(*(**row)[0]);
    }
    EXPECT_THAT(seen, ElementsAre("1", "2", "3"));
  }
  const auto start = std::chrono::steady_clock::now();
  {
    // Left after one row of a query that would run for a minute: cancelled, not awaited. (The
    // server sends rows when its buffer fills, so the sleep comes after many of them.)
    auto rows = session_->Stream(
        "select g, repeat('x', 100), case when g = 100000 then pg_sleep(60) end from generate_series(1, 100000) g", {});
    ASSERT_TRUE(rows) << rows.error().Message();
    auto first = rows->Next();
    ASSERT_TRUE(first && *first);
  }
  // Half of the 60 second sleep: a stream that waited for its query to end would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(session_->Query("select 42", {})->rows[0][0], Cell("42"));

  auto empty = session_->Stream("select 1 as query, 2 as ord where false", {});
  ASSERT_TRUE(empty);
  EXPECT_THAT(empty->Columns(), ElementsAre("query", "ord"));
  EXPECT_FALSE(*empty->Next());

  auto broken = session_->Stream("select * from missing_table", {});
  ASSERT_FALSE(broken);
  // g = 1 gives 1 / 1 and g = 2 gives 1 / 0, so the stream opens and yields a row before the
  // second Next reports the server's error.
  auto midway = session_->Stream("select 1 / (2 - g) from generate_series(1, 3) g", {});
  ASSERT_TRUE(midway) << midway.error().Message();
  EXPECT_TRUE(midway->Next());
  auto division = midway->Next();
  ASSERT_FALSE(division);
  EXPECT_EQ(division.error().Message(), "division by zero");
  EXPECT_EQ(session_->Query("select 1", {})->rows[0][0], Cell("1"));
}

}  // namespace
}  // namespace tarvik::updater
