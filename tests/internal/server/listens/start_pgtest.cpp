// The listener tasks of a database: start, handler faults, a busy pool, stop, and the road from
// a NOTIFY to the web-client sessions of a real "/ws-users" hub.
#include "internal/server/listens/listens.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <boost/algorithm/string/split.hpp>
#include <future>
#include <thread>

#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/websocket/wstest/wstest.h"
#include "tests/internal/server/listens/listen_program.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;
using websocket::wstest::Client;

// Listener tasks that leaving scope stops and waits for; declare them after what they use.
struct Tasks {
  explicit Tasks(std::stop_source& s) : stop(s) {}
  ~Tasks() { Stop(); }
  void Stop() {
    // The listeners were given a token of this source, so the request has to come before clear(),
    // which joins their threads.
    stop.request_stop();
    list.clear();
    // The exchange empties join before calling it, so the destructor can run Stop again after an
    // explicit one without joining twice.
    if (join) std::exchange(join, nullptr)();
  }
  std::stop_source& stop;
  std::vector<std::jthread> list;
  std::function<void()> join;
};

class StartTest : public ListenSuite {
protected:
  // Backends of this database whose last statement listened to the channel.
  static std::string Listening(const std::string& channel) {
    // pg_stat_activity keeps a backend's latest statement, so a connection that ran something
    // after its LISTEN is no longer counted. This query does not count itself, as its own text
    // holds $1 and not the channel.
    return db_->Scalar("select count(*) from pg_stat_activity where datname = current_database() and query = $1",
                       {"listen \"" + channel + "\""});
  }
  // PostgreSQL gives a notification only to sessions already listening, so tests wait here before
  // they notify. The count is compared as text and must match exactly; 1000 tries 10 ms apart
  // allow about 10 s.
  static bool WaitListening(const std::string& channel, const std::string& count = "1") {
    for (int i = 0; i < 1000; ++i) {
      if (Listening(channel) == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Uses the function because the NOTIFY statement takes no parameters.
  static void Notify(const std::string& channel, const std::string& payload) {
    db_->Exec("select pg_notify($1, $2)", {channel, payload});
  }

  // A fixture member, so it outlives the Tasks in a test body, which keep a reference to it.
  std::stop_source stop_;
};

TEST_F(StartTest, AFaultyHandlerIsLoggedAndTheNextNotificationHandled) {
  std::promise<std::string> handled;
  // Declared after the promise, so the listener thread has ended before the promise its handler
  // sets is destroyed.
  Tasks tasks(stop_);
  tasks.list.push_back(listens::Start(stop_.get_token(), *program_, pool_, "c", [&](std::string_view payload) {
    // Throws before set_value, which may succeed only once per promise; "fine" is then the one
    // payload that sets it.
    if (payload == "boom") throw std::runtime_error("handler failed");
    handled.set_value(std::string(payload));
  }));
  ASSERT_TRUE(WaitListening("c"));
  Notify("c", "boom");
  Notify("c", "fine");
  // Taking the future after the notification loses nothing, since the promise keeps a value that
  // was set earlier.
  auto got = handled.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), "fine");
  EXPECT_TRUE(program_->WaitForLine("error [Listen] \"c\": handler failed"));
}

TEST_F(StartTest, ABusyPoolIsWaitedForAndTheListenerThenHoldsNoSlotOfIt) {
  Configure(1);
  // Lets the listener's attempt fail quickly while the slot is held; the 100 ms shows up again in
  // the expected log line.
  pool_->SetAcquireTimeout(100ms);
  std::promise<void> release, held;
  std::jthread holder([&] {
    auto conn = dbpg::NewConnection({}, "main");
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait the listener could take the single slot before the holder does.
  held.get_future().wait();

  std::promise<std::string> handled;
  Tasks tasks(stop_);
  tasks.list.push_back(listens::Start(stop_.get_token(), *program_, pool_, "c",
                                      [&](std::string_view payload) { handled.set_value(std::string(payload)); },
                                      {pgxlisten::WithReconnectDelay(10ms)}));
  EXPECT_TRUE(program_->WaitForLine("debug [Listen] \"c\": db pool acquire: no free connection to database \"main\" within 100 ms"));
  // Joining the holder after the release makes sure its connection has left scope before the
  // listener is awaited.
  release.set_value();
  holder.join();
  ASSERT_TRUE(WaitListening("c"));

  // The one slot is free for requests again, and the listener's connection is no longer counted.
  EXPECT_EQ(pool_->OpenConnections(), 0);
  {
    // With a pool of one, this succeeds only if the listener no longer occupies the slot.
    auto conn = dbpg::NewConnection({}, "main");
    ASSERT_TRUE(conn) << conn.error().Message();
    EXPECT_EQ(pool_->OpenConnections(), 1);
  }
  Notify("c", "after");
  auto got = handled.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), "after");
}

// A listener taking its connection out of a full pool lets a waiting request open another.
TEST_F(StartTest, ADetachedConnectionFreesItsSlotForAWaiter) {
  Configure(1);
  pool_->SetAcquireTimeout(5s);
  auto lease = pool_->Acquire();
  ASSERT_TRUE(lease);
  // Runs on its own thread, because the call blocks until a slot is free or the 5 s acquire
  // timeout passes.
  auto waiter = std::async(std::launch::async, [] { return dbpg::NewConnection({}, "main").ok(); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);  // the pool is full
  auto owned = lease->Detach();
  ASSERT_TRUE(owned);
  EXPECT_FALSE(*lease);
  // About 50 ms have gone by, so being ready within 2 s more is well short of the 5 s timeout.
  ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);  // woken, not timed out
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(pool_->OpenConnections(), 1);  // the waiter's, now idle; the detached one is not counted
}

TEST_F(StartTest, AfterTheStopNoListenerIsLeftAndNothingIsLoggedForIt) {
  Tasks tasks(stop_);
  // StartAll returns the function that waits for its listeners, and Stop calls it after requesting
  // the stop.
  tasks.join = listens::StartAll(stop_.get_token(), *program_, pool_, "main");
  ASSERT_TRUE(WaitListening("notification_document_flow"));
  tasks.Stop();
  // Polled, because the server may take a moment to drop a backend whose client has gone.
  EXPECT_TRUE(WaitListening("notification_document_flow", "0"));
  EXPECT_EQ(pool_->OpenConnections(), 0);
  // The logger is set to trace, so no line is missing here on account of its level.
  for (const auto& line : program_->Lines()) EXPECT_EQ(line.find("[Listen]"), std::string::npos) << line;
}

TEST_F(StartTest, AStopDuringThePauseIsLoggedAtDebug) {
  Tasks tasks(stop_);
  // The failing hook ends each connection attempt, which sends the listener into its reconnection
  // pause. Waiting for the logged failure first places the stop after that attempt.
  tasks.list.push_back(listens::Start(stop_.get_token(), *program_, pool_, "c", [](std::string_view) {},
                                      {pgxlisten::WithAfterConnect([](std::stop_token, pg_conn*) -> global::Status {
                                        return global::Error("not now");
                                      })}));
  ASSERT_TRUE(program_->WaitForLine("debug [Listen] \"c\": listen after connect: not now"));
  tasks.Stop();
  EXPECT_TRUE(program_->WaitForLine("debug [Listen] Error: db listener done: context canceled"));
}

// Tokens "<database>:<user>:<family>".
global::Expected<models::AccessTokenMeta> ParseTestToken(std::string_view token) {
  // Adjacent colons yield an empty part, so exactly two colons are needed: "main:U:f1" gives
  // database main, user U and family f1.
  std::vector<std::string> parts;
  boost::algorithm::split(parts, token, [](char c) { return c == ':'; });
  if (parts.size() != 3) return global::Error("bad token");
  models::AccessTokenMeta m;
  m.DatabaseId = parts[0];
  m.UserId = parts[1];
  m.FamilyId = parts[2];
  return m;
}

TEST_F(StartTest, ANotifyReachesTheSessionsItIsAddressedTo) {
  auto log = std::make_shared<spdlog::logger>("ws-users", std::make_shared<spdlog::sinks::null_sink_mt>());
  wsusers::UsersSocket users(ParseTestToken, [](std::string_view) { return std::string("main"); }, log);
  websocket::wstest::Acceptor acceptor([&](auto up) { users.Accept(std::move(up)); });
  // From here on the program's broadcasts go to this hub and are no longer recorded.
  program_->SetUsersSocket(&users);

  struct Peer {
    const char* token;  // nullptr: never logs in
    std::unique_ptr<Client> client;
  };
  std::vector<Peer> peers;
  // The cast gives all four elements the type const char*; a bare nullptr would stop the list's
  // type from being deduced.
  for (const char* token : {"main:U:f1", "main:V:f2", "other:U:f3", static_cast<const char*>(nullptr)}) {
    auto c = Client::Connect(acceptor.Port(), "/ws-users");
    ASSERT_TRUE(c) << c.error().Message();
    peers.push_back({token, std::move(*c)});
    if (!token) continue;
    ASSERT_TRUE(peers.back().client->Send(std::string(R"({"cmd":"login","data":")") + token + "\"}"));
    // Waiting for the reply means the session is logged in before any notification is sent.
    auto reply = peers.back().client->Receive();
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, R"({"cmd":"response.login","data":"success"})");
  }
  auto next = [](Peer& p, std::chrono::milliseconds timeout = 5s) -> std::string {
    auto m = p.client->Receive(timeout);
    if (!m) return "<ended>";
    return m->value_or("<none>");
  };

  Tasks tasks(stop_);
  tasks.join = listens::StartAll(stop_.get_token(), *program_, pool_, "main");
  ASSERT_TRUE(WaitListening("notification_document_flow"));
  Notify("notification_document_flow", R"({"cmd":"tasks.add","idpers":"U","data":{"n":1}})");
  Notify("notification_document_flow", R"({"cmd":"doc.changed","idobj":"O"})");

  // The first message names user U and the second names no user, so U gets both in the order sent
  // and V gets just the second.
  EXPECT_EQ(next(peers[0]), R"({"cmd":"tasks.add","data":{"n":1}})");
  EXPECT_EQ(next(peers[0]), R"({"cmd":"doc.changed"})");
  EXPECT_EQ(next(peers[1]), R"({"cmd":"doc.changed"})");  // the first was not V's
  // Proving silence costs the whole timeout, so it is short; the other sessions have their
  // messages by now.
  EXPECT_EQ(next(peers[2], 300ms), "<none>");               // another database
  EXPECT_EQ(next(peers[3], 300ms), "<none>");               // not logged in

  // The listeners end before the hub pointer is cleared, because their broadcasts read it without
  // a lock.
  tasks.Stop();
  program_->SetUsersSocket(nullptr);
  peers.clear();
  users.Hub().Close();
  // The hub is a local, so its sessions get up to about 5 s to leave before it is destroyed.
  for (int i = 0; i < 1000 && users.Hub().Len() > 0; ++i) std::this_thread::sleep_for(5ms);
}

}  // namespace
}  // namespace tarvik::testing
