#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "internal/server/dbpg/dbpg.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

TEST(PoolPg, UnknownAndDisabledIds) {
  auto unknown = PoolConnectById("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "database \"nope\" is not found");
  auto disabled = PoolConnectById("off");
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().Message(), "database \"off\" is disabled in config");
  EXPECT_FALSE(NewConnection({}, "off"));
  // The empty id is the configuration's default database.
  auto def = GetPool("");
  ASSERT_TRUE(def);
  EXPECT_EQ((*def)->DatabaseId(), "main");
}

TEST(PoolPg, ConcurrentFirstUseMakesOnePool) {
  constexpr int kThreads = 16;
  std::latch start(kThreads);
  std::vector<Pool*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto p = GetPool("lazy");
      got[i] = p ? p->get() : nullptr;
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (auto* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(GetPool("lazy")->get(), got[0]);
  EXPECT_EQ(got[0]->OpenConnections(), 0);  // made without connecting
}

// Two requests each holding one connection of a pool of 2 each take more (a second Conn and a
// named-text load that needs two further ones): neither waits on the other.
TEST(PoolPg, NestedConnectionsDoNotDeadlockASmallPool) {
  test::Db().Exec("insert into sys_sql (name, body) values ('dbpg nested', 'select 7 as seven')");
  auto pool = GetPool("main");
  ASSERT_TRUE(pool);
  ASSERT_EQ((*pool)->MaxConns(), 2);
  (*pool)->SetAcquireTimeout(std::chrono::seconds(30));
  std::latch bothHoldOne(2);
  std::vector<std::string> results(2);
  auto request = [&](int i) {
    auto first = NewConnection({}, "main");
    if (!first) return void(results[i] = first.error().Message());
    bothHoldOne.arrive_and_wait();
    auto second = NewConnection({}, "main");
    if (!second) return void(results[i] = second.error().Message());
    SqlContext ctx;
    GetSql(*first, "dbpg nested", &ctx);
    if (auto st = first->Exec(); !st) return void(results[i] = st.error().Message());
    results[i] = first->Vls(1, "seven");
  };
  auto t0 = std::chrono::steady_clock::now();
  std::thread a(request, 0), b(request, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], "7");
  EXPECT_EQ(results[1], "7");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(PoolPg, ExhaustedPoolAnswersAnErrorAfterABoundedWait) {
  auto pool = GetPool("main");
  ASSERT_TRUE(pool);
  (*pool)->SetAcquireTimeout(std::chrono::milliseconds(300));
  auto a = NewConnection({}, "main");
  auto b = NewConnection({}, "main");
  ASSERT_TRUE(a && b);
  std::string err;
  std::thread other([&] {
    auto c = NewConnection({}, "main");
    err = c ? "" : c.error().Message();
  });
  other.join();
  EXPECT_EQ(err, "no free connection to database \"main\" within 300 ms");
  // A freed connection is handed out again.
  a->Close();
  std::thread again([&] { err = NewConnection({}, "main") ? "ok" : "failed"; });
  again.join();
  EXPECT_EQ(err, "ok");
}

TEST(PoolPg, StopEndsTheWaitForAConnection) {
  auto pool = GetPool("main");
  ASSERT_TRUE(pool);
  (*pool)->SetAcquireTimeout(std::chrono::seconds(30));
  auto a = NewConnection({}, "main");
  auto b = NewConnection({}, "main");
  ASSERT_TRUE(a && b);
  std::stop_source stop;
  std::string err;
  std::thread other([&] {
    auto c = NewConnection(stop.get_token(), "main");
    err = c ? "" : c.error().Message();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.request_stop();
  other.join();
  EXPECT_EQ(err, "acquiring a connection to database \"main\" was cancelled");
}

TEST(PoolPg, UnreachableDatabaseFailsAtAcquisition) {
  settings::Database e;
  e.Id = "gone";
  e.Host = "127.0.0.1";
  e.Port = 1;  // nothing listens there
  e.User = "postgres";
  e.Base = "x";
  auto pool = PoolConnect(e);
  ASSERT_TRUE(pool);  // made without connecting
  auto c = (*pool)->Acquire();
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Message().find("failed to connect to database \"gone\""), std::string::npos);
  EXPECT_EQ((*pool)->OpenConnections(), 0);
}

}  // namespace
}  // namespace tarvik::dbpg
