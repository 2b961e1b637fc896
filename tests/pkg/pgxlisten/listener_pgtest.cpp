// The listener against the test PostgreSQL: quoting of channel names, order of delivery, lost
// backends and reconnection, stops, failing hooks.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "pkg/pgxlisten/listener.h"
#include "tests/support/test_database.h"

namespace tarvik::pgxlisten {
namespace {

using namespace std::chrono_literals;
using testing::TestDatabase;

// Values one thread hands another, waited for with a bound.
template <class T>
class Queue {
public:
  // The lock is released before the notification, so a woken reader does not run straight into a
  // held mutex.
  void Push(T v) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  // Returns nullopt at the timeout, so comparing the result with an expected value fails the test
  // instead of hanging it. The predicate covers values pushed before the wait began and spurious
  // wakeups.
  std::optional<T> Pop(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

// Runs the listener on a thread; leaving scope stops it and waits for it, so declare it after
// what the thread uses.
class Running {
public:
  // The thread starts here, so whatever f captures must already exist.
  Running(std::stop_source& stop, std::function<void()> f) : stop_(stop), t_(std::move(f)) {}
  ~Running() { Stop(); }
  // The request has to come before the join, or the join would wait for a loop that has no reason
  // to end. A second call, such as the destructor's after an explicit Stop, finds nothing to join.
  // Once it returns, plain variables written by the thread can be read without a lock.
  void Stop() {
    stop_.request_stop();
    if (t_.joinable()) t_.join();
  }

private:
  // The test's own source, whose token the listener holds; the one built into jthread is not used,
  // as f takes no token.
  std::stop_source& stop_;
  std::jthread t_;
};

// One database serves the whole suite, while gtest builds a new fixture object for each test.
// Queues therefore start empty, and the stop source starts unrequested, which matters because a
// request cannot be taken back. As fixture members they also outlive a Running declared in a test
// body, whose thread still uses them until it is joined.
class ListenerTest : public ::testing::Test {
protected:
  // Ownership passes to the static raw pointer here and ends with the delete in TearDownTestSuite.
  static void SetUpTestSuite() { db_ = TestDatabase::Create("pgxlisten").release(); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // Takes a token it ignores so that it can be handed to RunFromPool as it is. The handle goes
  // into its owner before the status check because libpq returns one for a failed attempt too, and
  // the error text is read from it.
  static global::Expected<Connection> Connect(std::stop_token = {}) {
    Connection c(PQconnectdb(db_->ConnInfo().c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK) return global::Error(PQerrorMessage(c.get()));
    return c;
  }
  // pg_notify takes the channel as a value, so no case folding or identifier quoting applies,
  // unlike the NOTIFY statement.
  static void Notify(const std::string& channel, const std::string& payload) {
    db_->Exec("select pg_notify($1, $2)", {channel, payload});
  }
  // Ends the backend and waits until it is gone.
  static void Terminate(int pid) {
    // This only signals the backend; it may still be running when the call returns, hence the
    // polling, at most 500 times 10 ms, about 5 s.
    db_->Exec("select pg_terminate_backend($1::int)", {std::to_string(pid)});
    for (int i = 0; i < 500; ++i) {
      if (db_->Scalar("select count(*) from pg_stat_activity where pid = $1::int", {std::to_string(pid)}) == "0") return;
      std::this_thread::sleep_for(10ms);
    }
    // FAIL returns from this function only: the test is marked failed, but the caller goes on.
    FAIL() << "backend " << pid << " still there";
  }

  // Options that report each listening connection (after its LISTEN) and each failed cycle.
  std::vector<Listener::Option> Observed() {
    // Tests wait for this process id before they notify: PostgreSQL does not keep notifications
    // for sessions that are not yet listening.
    return {WithAfterConnect([this](std::stop_token, pg_conn* c) {
              listening_.Push(PQbackendPID(c));
              return global::Status::Ok();
            }),
            WithOnError([this](const global::Error& e) { errors_.Push(e.Message()); })};
  }
  Handler Recording() {
    return [this](const Notification& n) { got_.Push(n.channel + ":" + n.payload); };
  }

  static TestDatabase* db_;
  Queue<int> listening_;
  Queue<std::string> errors_;
  Queue<std::string> got_;
  std::stop_source stop_;
};

TestDatabase* ListenerTest::db_ = nullptr;

TEST_F(ListenerTest, ChannelNamesAreListenedToExactlyAsWritten) {
  // Both names need quoting in LISTEN: the first would otherwise fold to lower case, the second
  // holds a quote that must be doubled.
  auto l = Listener::New({"Tasks_Upper", "a\"b"}, Recording(), Observed());
  // Declared before the Running, so the connection stays open until the listener's thread has been
  // joined.
  auto conn = Connect();
  ASSERT_TRUE(conn);
  global::Error ended;
  Running t(stop_, [&] { ended = l.Listen(stop_.get_token(), conn->get()); });
  ASSERT_TRUE(listening_.Pop());

  // An unquoted identifier folds to lower case, so this goes to tasks_upper, a different channel.
  // It is sent first: were it heard, it would be the first value popped below.
  db_->Exec("notify tasks_upper, 'folded'");
  db_->Exec("notify \"Tasks_Upper\", 'quoted'");
  Notify("a\"b", "p");
  EXPECT_EQ(got_.Pop(), "Tasks_Upper:quoted");
  EXPECT_EQ(got_.Pop(), "a\"b:p");
  t.Stop();
  // Listen wraps the cancellation in its own context; RunFromPool is checked for the bare one in
  // another test.
  EXPECT_EQ(ended.Message(), "waiting for notification: context canceled");
  EXPECT_TRUE(IsCanceled(ended));
  EXPECT_EQ(got_.Size(), 0u);  // the folded name was never listened to
}

TEST_F(ListenerTest, NotificationsOfOneTransactionComeInOrderOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto l = Listener::New(
      {"c"},
      [&](const Notification& n) {
        // fetch_add returns the earlier count, so a handler entered while another is still inside
        // sees 1 and sets the flag.
        if (inside.fetch_add(1) != 0) overlapped = true;
        // Holding the handler open gives an overlapping call time to show itself.
        std::this_thread::sleep_for(20ms);
        got_.Push(n.payload);
        inside.fetch_sub(1);
      },
      Observed());
  Running t(stop_, [&] { (void)l.RunFromPool(stop_.get_token(), Connect); });
  ASSERT_TRUE(listening_.Pop());
  // The block is one transaction, so all three are sent at its commit, in the order of the calls.
  // The payloads differ because PostgreSQL may merge identical notifications of one transaction.
  db_->Exec("do $$ begin perform pg_notify('c', '1'); perform pg_notify('c', '2'); perform pg_notify('c', '3'); end $$");
  EXPECT_EQ(got_.Pop(), "1");
  EXPECT_EQ(got_.Pop(), "2");
  EXPECT_EQ(got_.Pop(), "3");
  EXPECT_FALSE(overlapped);
}

TEST_F(ListenerTest, ALostBackendIsToldAndANewConnectionListensAfterThePause) {
  std::mutex mu;
  // The _any variant is needed because its wait accepts a stop token: a stop wakes the pause even
  // if resume is never set.
  std::condition_variable_any cv;
  bool resume = false;
  Queue<std::chrono::milliseconds> asked;
  auto options = Observed();
  // Replaces the real wait, so the test decides how long the pause lasts. True sends the listener
  // into another cycle, false means the stop came.
  options.push_back(WithPause([&](std::stop_token stop, std::chrono::milliseconds d) {
    asked.Push(d);
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [&] { return resume; });
    return !stop.stop_requested();
  }));
  auto l = Listener::New({"c"}, Recording(), options);
  Running t(stop_, [&] { (void)l.RunFromPool(stop_.get_token(), Connect); });
  auto first = listening_.Pop();
  ASSERT_TRUE(first);

  Terminate(*first);
  auto told = errors_.Pop();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->rfind("waiting for notification: ", 0), 0u) << *told;
  // No delay was configured, so this is the default, read from the argument rather than by waiting
  // for it.
  EXPECT_EQ(asked.Pop(), 5s);
  // Nobody listens at this moment, so the server drops it; "after" being the first value popped
  // below confirms it was not delivered later.
  Notify("c", "during the pause");
  {
    std::lock_guard lock(mu);
    resume = true;
  }
  cv.notify_all();
  auto second = listening_.Pop();
  ASSERT_TRUE(second);
  // A new backend has a new process id, which shows that this is a second connection.
  EXPECT_NE(*second, *first);
  Notify("c", "after");
  EXPECT_EQ(got_.Pop(), "c:after");
}

TEST_F(ListenerTest, AStopWhileTheHandlerRunsLetsItFinishAndEndsWithoutAPause) {
  Queue<int> entered;
  bool paused = false;
  auto options = Observed();
  // Assigns and returns true, so a pause wrongly taken would be recorded and the loop would go on.
  options.push_back(WithPause([&](std::stop_token, std::chrono::milliseconds) { return paused = true; }));
  auto l = Listener::New(
      {"c"},
      [&](const Notification& n) {
        // The handler reports that it is inside, then stays there until the stop, which fixes the
        // order of events without relying on timing.
        entered.Push(1);
        while (!stop_.stop_requested()) std::this_thread::sleep_for(1ms);
        got_.Push(n.payload);
      },
      options);
  global::Error ended;
  Running t(stop_, [&] { ended = l.RunFromPool(stop_.get_token(), Connect); });
  ASSERT_TRUE(listening_.Pop());
  // One transaction sends both, so the second is already due while the handler still holds the
  // first.
  db_->Exec("do $$ begin perform pg_notify('c', 'first'); perform pg_notify('c', 'second'); end $$");
  // Without this wait the stop could come before the handler ran, and "first" might never be
  // recorded.
  ASSERT_TRUE(entered.Pop());
  t.Stop();
  EXPECT_EQ(got_.Pop(1s), "first");  // the handler finished
  EXPECT_EQ(got_.Size(), 0u);        // the second was not handed over
  // The flag, the error and the queues are read after Stop has joined the thread, so their values
  // are final.
  EXPECT_TRUE(IsBareCanceled(ended)) << ended.Message();
  EXPECT_FALSE(paused);
  EXPECT_EQ(errors_.Size(), 0u);
}

// Three cycles: the first connects and listens but its hook returns "boom"; the second loses its
// backend, so LISTEN fails and the hook is not reached; the third finds the hook counter going
// from 1 to 2 and reports its process id.
TEST_F(ListenerTest, FailingHooksAndBackendsLostBeforeListenAreRetried) {
  // A plain int is enough for this and the hook counter, as only the listener's thread touches
  // them.
  int connects = 0;
  auto connect = [&](std::stop_token) -> global::Expected<Connection> {
    auto c = Connect();
    // The second connection loses its backend before it can listen.
    if (c && ++connects == 2) Terminate(PQbackendPID(c->get()));
    return c;
  };
  int hooks = 0;
  auto l = Listener::New({"c"}, Recording(),
                         {WithAfterConnect([&](std::stop_token, pg_conn* c) -> global::Status {
                            if (++hooks == 1) return global::Error("boom");
                            listening_.Push(PQbackendPID(c));
                            return global::Status::Ok();
                          }),
                          WithOnError([this](const global::Error& e) { errors_.Push(e.Message()); }),
                          WithReconnectDelay(1ms)});
  Running t(stop_, [&] { (void)l.RunFromPool(stop_.get_token(), connect); });
  EXPECT_EQ(errors_.Pop(), "listen after connect: boom");
  auto lost = errors_.Pop();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->rfind("listen \"c\": ", 0), 0u) << *lost;
  ASSERT_TRUE(listening_.Pop());
  Notify("c", "x");
  EXPECT_EQ(got_.Pop(), "c:x");
}

TEST_F(ListenerTest, TheDatabaseCannotEndAListenerForIdling) {
  // Declared before the Running, so the setting is undone only after the listener has stopped, and
  // also when an ASSERT leaves the test early. The database is shared with the other tests of the
  // suite.
  struct Reset {
    ~Reset() { db_->Exec("alter database " + db_->Name() + " reset idle_session_timeout"); }
  } reset;
  // A database setting applies to sessions opened later, so it has to be in place before the
  // listener connects.
  db_->Exec("alter database " + db_->Name() + " set idle_session_timeout = '100ms'");
  auto l = Listener::New({"c"}, Recording(), Observed());
  Running t(stop_, [&] { (void)l.RunFromPool(stop_.get_token(), Connect); });
  ASSERT_TRUE(listening_.Pop());
  // Three times the allowed idle time, enough for the server to end a session that kept the
  // database's setting.
  std::this_thread::sleep_for(300ms);
  Notify("c", "still here");
  EXPECT_EQ(got_.Pop(), "c:still here");
  // A lost session would have been told here, so an empty queue means that the first connection
  // lasted.
  EXPECT_EQ(errors_.Size(), 0u);
}

TEST_F(ListenerTest, TheSocketProbesAPeerThatWentQuiet) {
  Queue<std::string> seen;
  auto l = Listener::New({"c"}, Recording(), {WithAfterConnect([&](std::stop_token, pg_conn* c) {
                           int fd = PQsocket(c);
                           std::string probes;
                           for (auto [level, name] : {std::pair{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE},
                                                      {IPPROTO_TCP, TCP_KEEPINTVL}, {IPPROTO_TCP, TCP_KEEPCNT}}) {
                             // Preset to -1, so an option that cannot be read appears as -1 in the
                             // text instead of a stray value.
                             int v = -1;
                             socklen_t n = sizeof v;
                             getsockopt(fd, level, name, &v, &n);
                             probes += std::to_string(v) + " ";
                           }
                           seen.Push(probes);
                           return global::Status::Ok();
                         })});
  Running t(stop_, [&] { (void)l.RunFromPool(stop_.get_token(), Connect); });
  EXPECT_EQ(seen.Pop(), "1 60 10 3 ");  // on, 60 s idle, every 10 s, 3 probes
}

}  // namespace
}  // namespace tarvik::pgxlisten

namespace tarvik::pgxlisten {
namespace {

// Work of other threads runs on the listener's own thread and connection, between
// notifications; refused while no cycle runs; what a cycle's end leaves queued runs without one.
TEST_F(ListenerTest, AMailboxRunsWorkOnTheCyclesConnection) {
  auto box = std::make_shared<Mailbox>();
  // No cycle has begun, so there is no connection to run the work on and the post is refused.
  EXPECT_FALSE(box->Post([](pg_conn*) {}));
  auto options = Observed();
  options.push_back(WithMailbox(box));
  options.push_back(WithReconnectDelay(10ms));
  auto l = Listener::New({"m"}, Recording(), options);
  Running t(stop_, [&] { (void)l.RunFromPool(stop_.get_token(), Connect); });
  auto pid = listening_.Pop();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(box->Open());

  Queue<int> ran;
  // Work may be called with a null connection when its cycle ends first; 0 stands for that case,
  // as it is no backend's process id.
  ASSERT_TRUE(box->Post([&](pg_conn* c) { ran.Push(c ? PQbackendPID(c) : 0); }));
  // The same process id the hook reported: the work ran on the listening connection, not on one of
  // its own.
  EXPECT_EQ(ran.Pop(), *pid);
  // A statement of the work that notifies the channel: the notification still reaches the handler.
  ASSERT_TRUE(box->Post([&](pg_conn* c) { PQclear(PQexec(c, "notify m, 'from the mailbox'")); }));
  EXPECT_EQ(got_.Pop(), "m:from the mailbox");

  Terminate(*pid);
  auto next = listening_.Pop();
  ASSERT_TRUE(next);
  // The same box serves the next cycle, and its work now sees the new backend.
  ASSERT_TRUE(box->Post([&](pg_conn* c) { ran.Push(c ? PQbackendPID(c) : 0); }));
  EXPECT_EQ(ran.Pop(), *next);
  t.Stop();
  // The stop closes the box for good in this run, so posting is refused again as it was before the
  // first cycle.
  EXPECT_FALSE(box->Open());
  EXPECT_FALSE(box->Post([](pg_conn*) {}));
}

}  // namespace
}  // namespace tarvik::pgxlisten
