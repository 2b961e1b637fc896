// Two relays of one database, as two servers would run them, each on a listening connection of
// its own: what one publishes the other delivers once, whole and in order; the agents'
// presence follows the sessions, ends with the connection and comes back after a reconnect.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "internal/server/dbpg/advisory_keys.h"
#include "internal/server/wsrelay/relay.h"
#include "tests/support/test_database.h"

namespace tarvik::wsrelay {
namespace {

using namespace std::chrono_literals;
using testing::TestDatabase;

// Holds copies, because the deliver hook gets references that need not outlive its call.
struct Delivered {
  Target target;
  std::string text;
};

// One server's relay: its listener thread, what it delivered and the agent keys it holds.
class Server {
public:
  // The name serves three ends: as application_name it lets a test find and end this server's
  // backend, with "-id" it is the relay's own sender name, and it names the logger. The sink keeps
  // the last 64 log messages.
  Server(const TestDatabase& db, std::string name)
      : conninfo_(db.ConnInfo() + " application_name=" + name),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)),
        log_(std::make_shared<spdlog::logger>(name, sink_)) {
    RelayHooks hooks;
    // Deliveries arrive through the listener's thread while the test's thread reads got_, hence
    // the lock and the wake-up for Await.
    hooks.deliver = [this](const Target& t, const std::string& text) {
      std::lock_guard lock(mu_);
      got_.push_back({t, text});
      cv_.notify_all();
    };
    hooks.present_keys = [this] {
      std::lock_guard lock(mu_);
      return keys_;
    };
    relay = std::make_shared<Relay>(name + "-id", "main", std::move(hooks), log_);
  }
  // Stop has to run here: the thread listens to the token of stop_, not to the jthread's own, so
  // the jthread's destructor alone would wait for a listener nobody had told to end. It also keeps
  // the hooks from running on members already destroyed.
  ~Server() { Stop(); }

  void Start() {
    // A stop once requested cannot be taken back, so each start needs a new source.
    stop_ = std::stop_source();
    thread_ = std::jthread([this, token = stop_.get_token()] {
      auto options = relay->ListenerOptions();
      // A short delay, so that a reconnect fits well within the 5 s that WaitFor allows.
      options.push_back(pgxlisten::WithReconnectDelay(50ms));
      auto listener = pgxlisten::Listener::New(
          {std::string(kChannel)}, [this](const pgxlisten::Notification& n) { relay->Received(n.payload); }, options);
      (void)listener.RunFromPool(token, [this](std::stop_token) -> global::Expected<pgxlisten::Connection> {
        // PQconnectdb returns a handle even when connecting fails; only the status tells, and the
        // handle then carries the reason.
        pgxlisten::Connection c(PQconnectdb(conninfo_.c_str()));
        if (PQstatus(c.get()) != CONNECTION_OK) return global::Error(PQerrorMessage(c.get()));
        return c;
      });
    });
    // PostgreSQL does not keep notifications for those who listen later, so the test may go on
    // only once the relay reports its connection.
    ASSERT_TRUE(WaitFor([&] { return relay->Connected(); }));
  }
  // May be called again, as the destructor does after a test has stopped the server: once joined,
  // the thread is no longer joinable.
  void Stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  void SetKeys(std::set<std::string> keys) {
    {
      std::lock_guard lock(mu_);
      keys_ = std::move(keys);
    }
    // Called with mu_ released, because present_keys takes the same mutex, and a std::mutex must
    // not be locked twice by one thread.
    relay->PresenceChanged();
  }
  // Waits up to 5 s for n deliveries in all; then returns them all.
  std::vector<Delivered> Await(size_t n) {
    // The condition is checked before any waiting, so Await(0) returns at once with what has come
    // so far. After a timeout the list is shorter than n, and it is up to the caller to check its
    // size.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return got_.size() >= n; });
    return {got_.begin(), got_.end()};
  }
  std::vector<std::string> Logged() const { return sink_->last_formatted(); }

  // Tests the condition before the clock, so one that already holds succeeds whatever the bound.
  // It is called about every 10 ms and has to bear being repeated.
  static bool WaitFor(const std::function<bool()>& ok, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ok()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::shared_ptr<Relay> relay;

private:
  std::string conninfo_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> log_;
  // Guards got_ and keys_, which the test's thread shares with the relay's hooks.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Delivered> got_;
  std::set<std::string> keys_;
  std::stop_source stop_;
  std::jthread thread_;
};

// The database is shared by the whole suite, while both servers are new for each test, so
// deliveries and agent keys start empty. The servers are gone before the database is, since
// TearDown runs before TearDownTestSuite.
class RelayTest : public ::testing::Test {
protected:
  // The suite owns the database through a plain pointer from here until TearDownTestSuite deletes
  // it.
  static void SetUpTestSuite() { db_ = TestDatabase::Create("wsrelay").release(); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    a_ = std::make_unique<Server>(*db_, "relay_a");
    b_ = std::make_unique<Server>(*db_, "relay_b");
    a_->Start();
    b_->Start();
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }
  // Asks the database and not a relay, so it sees the presence of both servers together.
  static bool Connected(const std::string& key) { return db_->Scalar(AgentConnectedSql(key)) == "true"; }

  static TestDatabase* db_;
  std::unique_ptr<Server> a_, b_;
};

TestDatabase* RelayTest::db_ = nullptr;

TEST_F(RelayTest, TheOtherServerDeliversEachMessageOnceWholeAndInOrder) {
  std::string big;
  while (big.size() < 20000) big += "Отключен;";
  common::UsersFilter user{"main", "u-1", "", "", false};
  const std::vector<std::pair<Target, std::string>> sent = {
      {UsersTarget(user), R"({"cmd":"notify.update_mode_dnd"})"},
      {MaintenanceTarget("main"), R"({"cmd":"maintenance"})"},
      {AgentTarget("main", "agent-1"), R"({"cmd":"request"})"},
      {UsersTarget(user), big},
  };
  for (const auto& [t, text] : sent) ASSERT_TRUE(a_->relay->Publish(t, text));
  // Sent without waiting, right behind the message of 20009 bytes (1177 times 17), so a part or a
  // short message overtaking another would show in the order below.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(a_->relay->Publish(UsersTarget(user), std::to_string(i)));

  auto got = b_->Await(sent.size() + 40);
  ASSERT_EQ(got.size(), sent.size() + 40);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].target.kind, sent[i].first.kind);
    EXPECT_EQ(got[i].text, sent[i].second);
  }
  EXPECT_EQ(got[2].target.app_key, "agent-1");
  EXPECT_EQ(got[0].target.users.UserId, "u-1");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[sent.size() + i].text, std::to_string(i));
  // The sender never hears its own, and nothing comes twice.
  std::this_thread::sleep_for(200ms);
  // Await(0) only takes stock here; the pause before it is what gives a stray or second delivery
  // the time to show up.
  EXPECT_TRUE(a_->Await(0).empty());
  EXPECT_EQ(b_->Await(0).size(), sent.size() + 40);
}

TEST_F(RelayTest, PresenceFollowsTheSessionsOfEveryServer) {
  EXPECT_FALSE(Connected("agent-k"));
  b_->SetKeys({"agent-k"});
  EXPECT_TRUE(Server::WaitFor([] { return Connected("agent-k"); }, 1s));
  EXPECT_FALSE(Connected("agent-other"));
  // The same key on two servers: one leaving keeps it connected.
  a_->SetKeys({"agent-k"});
  // The pauses let each change reach the database before the next. Without them b could let go
  // before a holds the key, or the check below could pass merely because nothing had happened yet.
  std::this_thread::sleep_for(100ms);
  b_->SetKeys({});
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Connected("agent-k"));
  a_->SetKeys({});
  EXPECT_TRUE(Server::WaitFor([] { return !Connected("agent-k"); }, 1s));
}

TEST_F(RelayTest, PresenceEndsWithTheConnectionAndReturnsWithTheNext) {
  a_->SetKeys({"agent-k"});
  ASSERT_TRUE(Server::WaitFor([] { return Connected("agent-k"); }, 1s));
  // Lists the backends that hold advisory locks of the presence space in this database. For locks
  // with a two-part key, pg_locks shows the first part as classid. With no holder string_agg gives
  // null, which coalesce turns into an empty text.
  const std::string holders = "select coalesce(string_agg(pid::text, ','), '') from pg_locks where locktype = "
                              "'advisory' and granted and classid = " + std::to_string(dbpg::kAgentPresenceSpace) +
                              " and database = (select oid from pg_database where datname = current_database())";
  const std::string first = db_->Scalar(holders);
  ASSERT_FALSE(first.empty());
  db_->Scalar("select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = 'relay_a' "
              "and datname = current_database()");
  // The lock ended with its backend; the relay's next connection holds it again.
  EXPECT_TRUE(Server::WaitFor([&] {
    const std::string now = db_->Scalar(holders);
    // Between the two connections nobody holds the lock, and right after the termination the old
    // backend may still be listed; only a holder with another pid proves the reconnect.
    return !now.empty() && now != first;
  }));
  EXPECT_TRUE(Connected("agent-k"));
  // A stopped server holds nothing.
  a_->Stop();
  EXPECT_TRUE(Server::WaitFor([] { return !Connected("agent-k"); }, 1s));
  EXPECT_TRUE(Server::WaitFor([&] { return db_->Scalar(holders).empty(); }, 1s)) << db_->Scalar(holders);
}

TEST_F(RelayTest, AMessageWithoutAConnectionIsRefusedAndLoggedWithItsTarget) {
  // Only b is stopped; a goes on listening, so the last line can show that nothing of the refused
  // messages got out.
  b_->Stop();
  auto st = b_->relay->Publish(AgentTarget("main", "agent-secret-key"), "{}");
  EXPECT_FALSE(st);
  auto lines = b_->Logged();
  ASSERT_FALSE(lines.empty());
  // The newest log line comes last. It has to name the kind of target but not the agent's key.
  EXPECT_NE(lines.back().find("not published"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("agent"), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().find("agent-secret-key"), std::string::npos) << lines.back();
  EXPECT_FALSE(b_->relay->Publish(UsersTarget({"main", "u", "", "", false}), std::string(kMessageLimit + 1, 'x')));
  EXPECT_TRUE(a_->Await(0).empty());
}

}  // namespace
}  // namespace tarvik::wsrelay
