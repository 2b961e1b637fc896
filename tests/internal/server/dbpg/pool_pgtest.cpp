#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "internal/server/dbpg/dbpg.h"
#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/fiber/workers.h"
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

// Sixteen handlers each take three connections of a pool of 2 as one lease and load a named
// text with pre-processing: the load runs on a held connection, so all finish and the pool never
// opens more than its two.
TEST(PoolPg, LeasesOfSeveralConnectionsShareASmallPoolWithoutDeadlock) {
  test::Db().Exec("insert into sys_sql (name, body) values ('dbpg nested', 'select 7 as seven')");
  auto pool = GetPool("main");
  ASSERT_TRUE(pool);
  ASSERT_EQ((*pool)->MaxConns(), 2);
  (*pool)->SetAcquireTimeout(std::chrono::seconds(30));
  constexpr int kHandlers = 16;
  std::vector<std::string> results(kHandlers);
  std::atomic<int> mostOpen{0};
  auto handler = [&](int i) {
    auto conns = NewConnections({}, "main", 3);
    if (!conns) return void(results[i] = conns.error().Message());
    mostOpen = std::max(mostOpen.load(), (*pool)->OpenConnections());
    Conn& a = (*conns)[0];
    Conn& b = (*conns)[1];
    Conn& c = (*conns)[2];
    SqlContext ctx;
    GetSql(a, "dbpg nested", &ctx);
    if (auto st = a.Exec(); !st) return void(results[i] = st.error().Message());
    b.Add("select 1 as one");
    c.Add("select 2 as two");
    if (!b.Exec() || !c.Exec()) return void(results[i] = "b or c failed");
    results[i] = a.Vls(1, "seven") + b.Vls(1, "one") + c.Vls(1, "two");
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kHandlers; ++i) threads.emplace_back(handler, i);
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "712");
  EXPECT_LE(mostOpen.load(), 2);
  EXPECT_LE((*pool)->OpenConnections(), 2);
}

// A lease of k connections is all or none: a waiter for two does not keep one while it waits.
TEST(PoolPg, AcquisitionOfSeveralIsAllOrNone) {
  auto pool = GetPool("main");
  ASSERT_TRUE(pool);
  (*pool)->SetAcquireTimeout(std::chrono::milliseconds(200));
  auto one = NewConnection({}, "main");
  ASSERT_TRUE(one);
  auto two = NewConnections({}, "main", 2);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "no free connection to database \"main\" within 200 ms");
  EXPECT_EQ((*pool)->OpenConnections(), 1);  // nothing kept back by the failed wait
  one->Close();
  EXPECT_TRUE(NewConnections({}, "main", 2));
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

// Request coroutines on one worker that take connections of "main" (a pool of 2) and note what
// they got, in order.
class PoolOrder : public ::testing::Test {
protected:
  void SetUp() override {
    auto p = GetPool("main");
    ASSERT_TRUE(p);
    pool_ = *p;
    pool_->SetAcquireTimeout(std::chrono::seconds(10));
    workers_.Start();
  }
  // Starts fn on a coroutine of its own; the coroutines begin in the order they are started.
  void Start(std::function<void()> fn) {
    ++running_;
    boost::asio::post(workers_.At(0), [this, fn = std::move(fn)] {
      fiber::Spawn([this, fn] {
        fn();
        --running_;
      });
    });
  }
  void Note(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() {
    for (int i = 0; i < 1000 && running_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(mu_);
    return events_;
  }

  std::shared_ptr<Pool> pool_;
  fiber::Workers workers_{1};
  std::atomic<int> running_{0};
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Waiters are served in the order their work began, not the order they asked: a request that
// began first but asks later is served before a younger one that has waited longer.
TEST_F(PoolOrder, TheOldestWorkIsServedFirst) {
  auto a = pool_->Acquire();
  auto b = pool_->Acquire();
  ASSERT_TRUE(a && b);
  Start([this] {
    fiber::SleepFor(std::chrono::milliseconds(40));
    if (auto c = pool_->Acquire()) Note("older");
  });
  Start([this] {
    if (auto c = pool_->Acquire()) Note("younger");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both wait, the younger longer
  a->Release();
  EXPECT_EQ(Events(), (std::vector<std::string>{"older", "younger"}));
}

// Work older than every waiter that gives a connection back and asks again for its next step gets
// it again, also when the waiters have waited long; the waiters get it once that work is done.
TEST_F(PoolOrder, OlderWorkKeepsItsConnectionForItsNextStep) {
  auto a = pool_->Acquire();
  ASSERT_TRUE(a);
  Start([this] {
    auto first = pool_->Acquire();
    if (!first) return;
    Note("older: first step");
    fiber::SleepFor(std::chrono::milliseconds(50));  // the younger one waits meanwhile
    first->Release();
    if (auto next = pool_->Acquire({}, std::chrono::milliseconds(1000))) Note("older: next step");
  });
  Start([this] {
    if (auto c = pool_->Acquire()) Note("younger");
  });
  EXPECT_EQ(Events(), (std::vector<std::string>{"older: first step", "older: next step", "younger"}));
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
