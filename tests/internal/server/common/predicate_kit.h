#pragma once
// What the tests of named-text predicates and lookups share: the recorded arguments of a stub,
// a named text's body swapped for one test, and the check that no connection stayed leased.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <initializer_list>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/registry.h"
#include "tests/support/server_config.h"
#include "tests/support/test_database.h"

namespace tarvik::testing {

// The arguments of the last recorded call of fn, or null when there was none.
inline boost::json::value LastCall(TestDatabase& db, const std::string& fn) {
  auto calls = db.Calls(fn);
  return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
}

// The body of a named text replaced while the object lives (the title is added when missing),
// and put back as it was, also when the test deleted the title meanwhile.
class BodySwap {
public:
  BodySwap(TestDatabase& db, std::string title, const std::string& body) : db_(db), title_(std::move(title)) {
    old_ = db_.Query("select body from sys_sql_core where name = $1", {title_});
    db_.Exec(
        "insert into sys_sql_core (name, body) values ($1, $2) on conflict (name) do update set body = excluded.body",
        {title_, body});
  }
  ~BodySwap() {
    if (old_.empty() || !old_[0][0])
      db_.Exec("delete from sys_sql_core where name = $1", {title_});
    else
      db_.Exec(
          "insert into sys_sql_core (name, body) values ($1, $2) "
          "on conflict (name) do update set body = excluded.body",
          {title_, *old_[0][0]});
  }
  BodySwap(const BodySwap&) = delete;
  BodySwap& operator=(const BodySwap&) = delete;

private:
  TestDatabase& db_;
  std::string title_;
  std::vector<Row> old_;
};

// All maxConns connections of the database's pool can be had at once, each by a task of its own
// that holds no other: no call left one leased.
inline void ExpectNoConnectionLeased(const std::string& databaseId, int maxConns) {
  auto pool = dbpg::GetPool(databaseId);
  ASSERT_TRUE(pool.ok());
  (*pool)->SetAcquireTimeout(std::chrono::milliseconds(500));
  std::atomic<int> got{0};
  std::latch tried(maxConns);
  std::vector<std::thread> tasks;
  for (int i = 0; i < maxConns; ++i)
    tasks.emplace_back([&] {
      auto conn = dbpg::NewConnection({}, databaseId);
      if (conn) ++got;
      tried.arrive_and_wait();  // every task holds its connection until all have asked
    });
  for (auto& t : tasks) t.join();
  (*pool)->SetAcquireTimeout(dbpg::Pool::kDefaultAcquireTimeout);
  EXPECT_EQ(got.load(), maxConns) << "a connection stayed leased";
}

// A suite against the fixture's stub texts: one database for the test binary ("main", a pool of
// kMaxConns), scripts and recorded calls cleared before each test, and no connection left
// leased after it.
class StubSuite : public ::testing::Test {
protected:
  static constexpr int kMaxConns = 2;
  static TestDatabase& Db() { return SharedMainDatabase("stubs", kMaxConns); }
  void SetUp() override {
    Db().ClearScripts();
    Db().ClearCalls();
  }
  void TearDown() override { ExpectNoConnectionLeased("main", kMaxConns); }
};

// The values the predicate stubs record for the suites' cell context (see the suites), with
// extra ones; the service form records idServ in place of idObj.
inline boost::json::object Recorded(std::initializer_list<std::pair<std::string, boost::json::value>> extra = {},
                                    bool servForm = false) {
  auto o = boost::json::parse(R"({"idObj":"6b3a6d4e-0000-4000-8000-000000000001","idPrmt":15,"vVl":"v'1",
    "tblprmt":"orc","attrprmt":"discription","iddcttype":10000000110,"idrow":"r1","idcol":16,"idGrown":"g1",
    "userId":"u1","rangeid":17})")
               .as_object();
  if (servForm) o.erase("idObj");
  for (auto& [k, v] : extra) o[k] = v;
  return o;
}

}  // namespace tarvik::testing
