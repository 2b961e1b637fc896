// Serializable transactions that start over after a serialization failure.
#include "internal/server/dbpg/serializable.h"

#include <gtest/gtest.h>

#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

// A transaction that reads the row and then renames it. Until interfere is used up, another
// connection renames the row between the two statements, so the update fails with 40001.
struct Rename {
  Conn& conn;
  std::string id;
  int interfere;
  int runs = 0;

  global::Status operator()() {
    ++runs;
    conn.Add("select name from dbpg_items where id = :id::bigint");
    conn.SetParam("id", id);
    if (auto st = conn.Exec(QueryType::Select); !st) return st;
    if (interfere-- > 0) Db().Exec("update dbpg_items set name = 'other' where id = $1::bigint", {id});
    conn.Add("update dbpg_items set name = :name where id = :id::bigint");
    conn.SetParam("id", id);
    conn.SetParam("name", "run " + std::to_string(runs));
    return conn.Exec(QueryType::Update);
  }
};

TEST(RunSerializable, StartsOverAfterASerializationFailure) {
  const std::string id = Db().Scalar("insert into dbpg_items (name) values ('first') returning id");
  auto name = [&] { return Db().Scalar("select name from dbpg_items where id = $1::bigint", {id}); };
  Conn c = Open();
  Rename once{c, id, 1};
  EXPECT_FALSE(RunSerializable(c, std::ref(once)));
  EXPECT_EQ(once.runs, 2);
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(name(), "run 2");

  // A conflict every time: the last failure after every run was tried.
  Rename always{c, id, 100};
  auto failed = RunSerializable(c, std::ref(always));
  ASSERT_TRUE(failed);
  EXPECT_EQ(always.runs, kSerializableAttempts);
  EXPECT_EQ(failed->step, TxStep::Body);
  EXPECT_TRUE(IsSerializationFailure(failed->error));
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(name(), "other");
}

TEST(RunSerializable, OtherFailuresEndAtOnceAndRollBack) {
  Conn c = Open();
  int runs = 0;
  auto failed = RunSerializable(c, [&]() -> global::Status {
    ++runs;
    c.Add("insert into dbpg_items (name) values ('rolled back')");
    if (auto st = c.Exec(QueryType::Insert); !st) return st;
    c.Add("select 1/0 as x");
    return c.Exec(QueryType::Select);
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(failed->step, TxStep::Body);
  ASSERT_NE(failed->error.Db(), nullptr);
  EXPECT_EQ(failed->error.Db()->sqlstate, "22012");
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(Db().Scalar("select count(*) from dbpg_items where name = 'rolled back'"), "0");

  // A refusal of the steps themselves (no database error) is no reason to run again.
  runs = 0;
  failed = RunSerializable(c, [&]() -> global::Status {
    ++runs;
    return global::Error("nothing to close");
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(failed->error.Message(), "nothing to close");
}

}  // namespace
}  // namespace tarvik::dbpg
