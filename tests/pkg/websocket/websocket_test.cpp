/*
 * Tests the hub and its sessions over real sockets, with a small command handler on the server
 * side and a test client on the other. Make wires the hub's callbacks to counters and starts an
 * acceptor that hands upgraded connections to the hub. Connect returns once the session is
 * registered, so a test can broadcast or count sessions straight away. The tests then cover size
 * limits, filtering, full queues, read and write deadlines, TLS, refusal and closing.
 */
#include "pkg/websocket/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/websocket/wstest/wstest.h"

namespace tarvik::websocket {
namespace {

using namespace std::chrono_literals;
using wstest::Client;

// A hub whose handler understands "set <key> <value>" (answers "ok"), "flood <n>" (writes n
// numbered messages at once, answers nothing), "big" (writes 16 MiB) and answers everything else
// with its length.
class HubTest : public ::testing::Test {
protected:
  // The callbacks are set before the acceptor exists, so no connection can arrive at a hub without
  // handlers.
  void Make(Settings settings, std::optional<wstest::TlsFiles> tls = std::nullopt) {
    hub_ = std::make_unique<WebSocket>(std::move(settings));
    hub_->HandleConnect([this](Session&) { ++connects_; });
    hub_->HandleDisconnect([this](Session&) { ++disconnects_; });
    hub_->HandleError([this](Session&, const global::Error& e) {
      // Other errors are not counted, so dropped_ is the number of messages refused by a full
      // queue.
      if (e.Message() == kErrBufferFull) ++dropped_;
    });
    hub_->HandleMessage([this](Session& s, std::string_view text) {
      std::istringstream in{std::string(text)};
      std::string word, key, value;
      in >> word;
      // A "set" without both key and value falls through and is answered with its length, like
      // other text.
      if (word == "set" && in >> key >> value) {
        s.Set(key, value);
        (void)s.Write("ok");
      } else if (word == "flood") {
        int n = 0;
        in >> n;
        for (int i = 1; i <= n; ++i) (void)s.Write(std::to_string(i));
      } else if (word == "big") {
        for (int i = 0; i < 16; ++i) (void)s.Write(std::string(1 << 20, 'b'));
      } else {
        (void)s.Write(std::to_string(text.size()));
      }
    });
    acceptor_ = std::make_unique<wstest::Acceptor>([this](auto up) { hub_->Accept(std::move(up)); }, 2, tls);
  }

  // Sessions end while the acceptor's I/O threads still run; their sockets belong to it.
  void TearDown() override {
    if (!hub_) return;
    // The order matters: the acceptor's callback uses hub_, so the acceptor goes first and the hub
    // last, once no session is left.
    hub_->Close();
    EXPECT_TRUE(WaitFor([&] { return hub_->Len() == 0; }));
    acceptor_.reset();
    hub_.reset();
  }

  // Returns once the hub has registered the session (it does so after answering the handshake).
  std::unique_ptr<Client> Connect(bool tls = false) {
    // Taken before connecting; read later, it could already include the new session, and the wait
    // would time out.
    int before = connects_;
    auto c = Client::Connect(acceptor_->Port(), "/ws", {}, tls);
    EXPECT_TRUE(c) << c.error().Message();
    EXPECT_TRUE(WaitFor([&] { return connects_ > before; }));
    return std::move(*c);
  }

  static std::string Next(Client& c, std::chrono::milliseconds timeout = 5s) {
    auto m = c.Receive(timeout);
    if (!m) return "<ended>";
    return m->value_or("<none>");
  }

  template <class F>
  static bool WaitFor(F f, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the deadline is looked at, so it runs at least once even with
    // a zero timeout.
    while (!f()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Atomic because the callbacks change them on the acceptor's threads while the test thread reads
  // them.
  std::atomic<int> connects_{0}, disconnects_{0}, dropped_{0};
  std::unique_ptr<WebSocket> hub_;
  std::unique_ptr<wstest::Acceptor> acceptor_;
};

TEST_F(HubTest, ReadLimitEndsOnlyOversizedMessages) {
  Settings s;
  // The limit is inclusive: 2048 bytes are answered, 2049 end the session.
  s.max_message_size = 2048;
  Make(s);
  auto c = Connect();
  ASSERT_TRUE(c->Send(std::string(2048, 'x')));
  EXPECT_EQ(Next(*c), "2048");
  ASSERT_TRUE(c->SendBinary("ignored"));  // binary frames reach no handler
  ASSERT_TRUE(c->Send(std::string(2049, 'x')));
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(c->CloseCode(), 1009);  // message too big
  EXPECT_TRUE(WaitFor([&] { return hub_->Len() == 0 && disconnects_ == 1; }));
}

TEST_F(HubTest, FilteredBroadcastReachesExactlyTheMatchingSessions) {
  Make({});
  auto a = Connect(), b = Connect(), c = Connect();
  for (auto [client, value] : {std::pair{a.get(), "1"}, {b.get(), "2"}}) {
    ASSERT_TRUE(client->Send(std::string("set database_id ") + value));
    ASSERT_EQ(Next(*client), "ok");
  }
  ASSERT_TRUE(hub_->BroadcastFilter("to-1", [](Session& s) { return s.Is("database_id", "1"); }));
  ASSERT_TRUE(hub_->Broadcast("to-all"));
  // Messages arrive in the order they were queued, so "to-all" coming first on b and c already
  // shows that "to-1" was not sent to them.
  EXPECT_EQ(Next(*a), "to-1");
  EXPECT_EQ(Next(*a), "to-all");
  EXPECT_EQ(Next(*b), "to-all");
  EXPECT_EQ(Next(*c), "to-all");  // a session without the key never matches a key filter
  EXPECT_EQ(Next(*b, 100ms), "<none>");
  EXPECT_EQ(Next(*c, 100ms), "<none>");

  std::string found;
  // Some reports whether a session matched and passes a match to the second function; the
  // session_id found there must lead back to a session through the manager.
  EXPECT_TRUE(hub_->Some([](Session& s) { return s.Is("database_id", "2"); },
                         [&](Session& s) { found = *s.Get("session_id"); }));
  EXPECT_TRUE(hub_->Manager().Get(found));
  EXPECT_FALSE(hub_->Some([](Session& s) { return s.Is("database_id", "3"); }, [](Session&) {}));
}

TEST_F(HubTest, FullQueueDropsOnlyTheNewMessage) {
  Settings s;
  // With room for four, "flood 6" queues 1 to 4, and 5 and 6 are refused, which gives the two
  // drops expected below.
  s.queue_size = 4;
  Make(s);
  auto a = Connect(), b = Connect();
  // The handler runs on the session's strand, so the writer cannot drain the queue meanwhile.
  ASSERT_TRUE(a->Send("flood 6"));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(Next(*a), std::to_string(i));
  EXPECT_EQ(dropped_, 2);
  ASSERT_TRUE(a->Send("after"));
  // This 5 is the length of "after", not the fifth flood message. It shows that the session still
  // works after the drops.
  EXPECT_EQ(Next(*a), "5");
  ASSERT_TRUE(hub_->Broadcast("still here"));
  EXPECT_EQ(Next(*a), "still here");
  EXPECT_EQ(Next(*b), "still here");
}

TEST_F(HubTest, SilentClientIsDroppedAfterTheReadDeadline) {
  Settings s;
  // Pings go out every 100ms and the read deadline is 400ms, so the 1000ms read below spans two
  // full deadlines. The live client outlasts them just by answering pings.
  s.pong_wait = 400ms;
  s.ping_period = 100ms;
  Make(s);
  auto silent = Connect();
  auto live = Connect();
  ASSERT_EQ(hub_->Len(), 2u);
  // Reading answers the pings; the silent client never reads, so it never answers them.
  EXPECT_EQ(Next(*live, 1000ms), "<none>");
  EXPECT_TRUE(WaitFor([&] { return hub_->Len() == 1 && disconnects_ == 1; }));
  EXPECT_TRUE(silent->WaitClosed());
  ASSERT_TRUE(live->Send("x"));
  EXPECT_EQ(Next(*live), "1");
  bool live_left = false;
  // One session is left by now, and the reply above shows it is the live one; Every must still
  // visit it.
  hub_->Every([](Session&) { return true; }, [&](Session&) { live_left = true; });
  EXPECT_TRUE(live_left);
}

TEST_F(HubTest, PeerThatStopsReadingIsDroppedAfterTheWriteDeadline) {
  Settings s;
  // The 16 MiB cannot be taken up by a client that does not read, so a write stays pending past
  // 300ms and the session is ended.
  s.write_wait = 300ms;
  Make(s);
  auto stalled = Connect();
  ASSERT_TRUE(stalled->Send("big"));  // more than the socket buffers hold; the client never reads
  EXPECT_TRUE(WaitFor([&] { return hub_->Len() == 0 && disconnects_ == 1; }));
}

TEST_F(HubTest, SessionOverTls) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/wstls.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string d = dir;
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + d +
                          "/key.pem -out " + d + "/cert.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Make({}, wstest::TlsFiles{d + "/cert.pem", d + "/key.pem"});
  auto c = Connect(true);
  ASSERT_TRUE(c->Send("over tls"));
  EXPECT_EQ(Next(*c), "8");
  ASSERT_TRUE(hub_->Broadcast("to-all"));
  EXPECT_EQ(Next(*c), "to-all");
  // Closes from the server side, so the client must see the end of the TLS connection without
  // having asked for it.
  hub_->Manager().All().at(0)->Close();
  EXPECT_TRUE(c->WaitClosed());
  std::filesystem::remove_all(d);
}

TEST_F(HubTest, RefusedHandshakeAndClosedSessionWrites) {
  Settings s;
  // The header's mere presence refuses the request; its value is not looked at. The hub must
  // answer 403 and register no session.
  s.allow_request = [](const OpeningRequest& r) { return !r.Header("X-Refuse"); };
  Make(s);
  auto refused = Client::Connect(acceptor_->Port(), "/ws", {{"X-Refuse", "1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "handshake refused: 403");
  EXPECT_EQ(hub_->Len(), 0u);

  auto c = Connect();
  // Holding the pointer keeps the session object alive after the hub has let go of it, so a late
  // write must return an error.
  SessionPtr session = hub_->Manager().All().at(0);
  session->Close();
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return hub_->Len() == 0; }));
  auto w = session->Write("late");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), kErrSessionClosed);
  hub_->Close();
  EXPECT_FALSE(hub_->Broadcast("x"));
}

}  // namespace
}  // namespace tarvik::websocket
