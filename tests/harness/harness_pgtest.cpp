// The fixture machinery itself: a stub records its call and answers as scripted.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "tests/support/test_database.h"

namespace {

using tarvik::testing::TestDatabase;

class Harness : public ::testing::Test {
protected:
  static void SetUpTestSuite() { db_ = TestDatabase::Create("harness"); }
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override {
    db_->ClearScripts();
    db_->ClearCalls();
  }
  static std::unique_ptr<TestDatabase> db_;
};
std::unique_ptr<TestDatabase> Harness::db_;

// Calls the stub through a plain libpq connection, as the server would.
PGresult* CallEcho(PGconn* c) {
  return PQexec(c, "select pglobal.test_echo(42, 'O''Brien')");
}

TEST_F(Harness, StubRecordsCallAndReturnsScriptedJson) {
  db_->ScriptResult("pglobal.test_echo", R"({"ok": true})");
  PGconn* c = PQconnectdb(db_->ConnInfo().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK);
  PGresult* r = CallEcho(c);
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), R"({"ok": true})");
  PQclear(r);
  PQfinish(c);
  auto calls = db_->Calls("pglobal.test_echo");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], R"({"p_id": 42, "p_text": "O'Brien"})");
}

TEST_F(Harness, StubAnswersNullAndRaises) {
  PGconn* c = PQconnectdb(db_->ConnInfo().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK);

  db_->ScriptNull("pglobal.test_echo");
  PGresult* r = CallEcho(c);
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
  EXPECT_TRUE(PQgetisnull(r, 0, 0));
  PQclear(r);

  db_->ScriptRaise("pglobal.test_echo", "Документ заблокирован");
  r = CallEcho(c);
  ASSERT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  EXPECT_STREQ(PQresultErrorField(r, PG_DIAG_SQLSTATE), "P0001");
  EXPECT_STREQ(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY), "Документ заблокирован");
  PQclear(r);
  PQfinish(c);
  // The raising call is recorded too, although its statement was rolled back.
  EXPECT_EQ(db_->Calls("pglobal.test_echo").size(), 2u);
}

TEST_F(Harness, BaseObjectsExist) {
  EXPECT_EQ(db_->Scalar("select 'a' |+ 'b'"), "ab");
  EXPECT_EQ(db_->Scalar("select public.maintenance_state()->>'running'"), "false");
  // Fixture files add named texts of their own; the table is there and readable.
  EXPECT_EQ(db_->Scalar("select count(*) from sys_sql_core where name = 'no such title'"), "0");
}

}  // namespace
