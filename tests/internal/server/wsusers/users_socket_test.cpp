/*
 * Runs the users' WebSocket end to end: an acceptor hands each upgraded connection to UsersSocket,
 * and real clients send it JSON commands and read the replies. A login turns its token into keys
 * of the session, and the senders later choose sessions by these keys. Sessions are registered and
 * removed apart from the test's thread, so the tests wait on the hub's count before they rely on
 * it. Most tests use a parser of made-up tokens; the last one checks signed tokens against a clock
 * it moves itself.
 */
#include "internal/server/wsusers/users_socket.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <boost/algorithm/string/split.hpp>
#include <atomic>
#include <thread>

#include "pkg/global/json.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/settings/config.h"
#include "pkg/tukan/tukan.h"
#include "tests/pkg/tukan/test_keys.h"
#include "pkg/websocket/wstest/wstest.h"

namespace tarvik::wsusers {
namespace {

using namespace std::chrono_literals;
using websocket::wstest::Client;

// Tokens of the fake token service: "valid:<database>:<user>:<family>"; anything else fails
// as an expired token does.
global::Expected<models::AccessTokenMeta> FakeParse(std::string_view token) {
  // Takes exactly four fields: "valid:db2:u1:f1" gives database db2, user u1 and family f1, while
  // "expired" is a single field and fails. A colon inside a field would make five and fail as
  // well.
  std::vector<std::string> parts;
  boost::algorithm::split(parts, token, [](char c) { return c == ':'; });
  if (parts.size() != 4 || parts[0] != "valid") return global::Error("parse token: token has invalid claims: token is expired");
  models::AccessTokenMeta m;
  m.DatabaseId = parts[1];
  m.UserId = parts[2];
  m.FamilyId = parts[3];
  return m;
}

class UsersSocketTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto log = std::make_shared<spdlog::logger>("ws-users", std::make_shared<spdlog::sinks::null_sink_mt>());
    // The second function names the database of a session that has not logged in: db1, whatever
    // the host.
    users_ = std::make_unique<UsersSocket>(FakeParse, [](std::string_view) { return std::string("db1"); }, log);
    acceptor_ = std::make_unique<websocket::wstest::Acceptor>([this](auto up) { users_->Accept(std::move(up)); });
  }
  void TearDown() override {
    // The order matters: closing the hub ends the sessions, the wait lets them leave it, and only
    // then do the acceptor, whose callback uses users_, and users_ itself go.
    users_->Hub().Close();
    WaitFor([&] { return users_->Hub().Len() == 0; });
    acceptor_.reset();
    users_.reset();
  }

  // Tries up to 1000 times, 5 ms apart, so for at least 5 s, and calls f once more for the result;
  // f therefore has to bear being repeated.
  template <class F>
  static bool WaitFor(F f) {
    for (int i = 0; i < 1000 && !f(); ++i) std::this_thread::sleep_for(5ms);
    return f();
  }

  std::unique_ptr<Client> Connect(const websocket::wstest::Headers& headers = {}) {
    // Read before connecting, since the session may be registered before the client returns.
    // Without the wait below, a message sent to the sessions straight away could miss this one. It
    // relies on no other session leaving meanwhile.
    size_t before = users_->Hub().Len();
    auto c = Client::Connect(acceptor_->Port(), "/ws-users", headers);
    EXPECT_TRUE(c) << c.error().Message();
    EXPECT_TRUE(WaitFor([&] { return users_->Hub().Len() > before; }));
    return std::move(*c);
  }

  static std::string Next(Client& c) {
    auto m = c.Receive(5s);
    if (!m) return "<ended>";
    return m->value_or("<none>");
  }

  std::unique_ptr<UsersSocket> users_;
  std::unique_ptr<websocket::wstest::Acceptor> acceptor_;
};

TEST_F(UsersSocketTest, RepliesOfTheCommands) {
  auto c = Connect();
  // All steps run on one session and build on each other: the same subscribe fails before the
  // login and is answered after it, and the second logout fails because the first one took the
  // user away.
  const std::pair<const char*, const char*> steps[] = {
      {R"({"cmd":"subscribe"})", R"({"cmd":"","data":"failed"})"},
      {R"({"cmd":"login"})", R"({"cmd":"response.login","data":"failed"})"},
      {R"({"cmd":"login","data":5})", R"({"cmd":"response.login","data":"failed"})"},
      {R"({"cmd":"login","data":"expired"})", R"({"cmd":"response.login","data":"failed"})"},
      {R"({"cmd":"subscribe"})", R"({"cmd":"","data":"failed"})"},  // the failed login set no key
      {"not json at all", nullptr},                                  // no reply, the session stays
      {R"({"cmd":5})", nullptr},
      {R"({"cmd":"login","data":"valid:db2:u1:f1"})", R"({"cmd":"response.login","data":"success"})"},
      {R"({"cmd":"subscribe"})", R"({"cmd":"response.subscribe","data":"not_supported"})"},
      {R"({"cmd":"unsubscribe","data":{"x":1}})", R"({"cmd":"response.unsubscribe","data":"not_supported"})"},
      {R"({"cmd":"unknown"})", R"({"cmd":"","data":"failed"})"},
      {R"({"cmd":"logout"})", R"({"cmd":"response.logout","data":"success"})"},
      {R"({"cmd":"logout"})", R"({"cmd":"","data":"failed"})"},
  };
  for (const auto& [send, expected] : steps) {
    ASSERT_TRUE(c->Send(send));
    // A step without an expected reply reads nothing. Had one come after all, the next step would
    // read it in place of its own and fail.
    if (expected) {
      EXPECT_EQ(Next(*c), expected) << send;
    }
  }
  // The test opened a single connection, so the first session is the one it talked to.
  auto s = users_->Hub().Manager().All().at(0);
  EXPECT_FALSE(s->Get("user_id"));
  EXPECT_EQ(s->Get("database_id"), "db2");  // the token's database, kept after logout
  EXPECT_EQ(s->Get("family_id"), "f1");
}

TEST_F(UsersSocketTest, ReadLimitOf2048Bytes) {
  // Pads the data so that the whole message has exactly the given size: the frame around it takes
  // 19 + 2 bytes, so 2048 leaves 2027 letters. A size below 21 would wrap around.
  auto message = [](size_t size) {
    std::string head = R"({"cmd":"x","data":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  auto c = Connect();
  ASSERT_TRUE(c->Send(message(2048)));
  // The command is refused, but the refusal is a reply, and that proves the message of 2048 bytes
  // was read. One byte more ends the connection instead.
  EXPECT_EQ(Next(*c), R"({"cmd":"","data":"failed"})");
  ASSERT_TRUE(c->Send(message(2049)));
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return users_->Hub().Len() == 0; }));
}

TEST_F(UsersSocketTest, EveryOriginIsAccepted) {
  // No cookie authenticates a session (only the token of its login message), so a page of any
  // site may open one.
  std::string host = "127.0.0.1:" + std::to_string(acceptor_->Port());
  // The server's own address, another site, and "null", which browsers send for pages without an
  // origin of their own, such as sandboxed frames.
  for (const std::string& origin : {"http://" + host, std::string("http://other.example"), std::string("null")}) {
    auto c = Client::Connect(acceptor_->Port(), "/ws-users", {{"Origin", origin}});
    ASSERT_TRUE(c) << origin << ": " << c.error().Message();
    // Logging in shows that the session works, not merely that the handshake was let through.
    ASSERT_TRUE((*c)->Send(R"({"cmd":"login","data":"valid:db1:u1:f1"})"));
    auto m = (*c)->Receive(5s);
    ASSERT_TRUE(m && *m) << origin;
    EXPECT_EQ(**m, R"({"cmd":"response.login","data":"success"})");
  }
}

TEST_F(UsersSocketTest, SendersReachExactlyTheirSessions) {
  struct Peer {
    const char* token;  // nullptr: never logs in
    std::unique_ptr<Client> client;
    std::vector<std::string> got;
  };
  std::vector<Peer> peers;
  // The tokens differ from the first in one field each: the family, then user and family, then the
  // database alone. That way a filter that ignores one of its fields reaches a session too many.
  for (const char* token : {"valid:db1:u1:f1", "valid:db1:u1:f2", "valid:db1:u2:f3", "valid:db2:u1:f1",
                            static_cast<const char*>(nullptr)}) {
    peers.push_back({token, Connect(), {}});
    if (token) {
      ASSERT_TRUE(peers.back().client->Send(std::string(R"({"cmd":"login","data":")") + token + "\"}"));
      // Waiting for the reply makes sure the session has its keys before the filters below look at
      // them.
      ASSERT_EQ(Next(*peers.back().client), R"({"cmd":"response.login","data":"success"})");
    }
  }
  // A message without data; the command alone tells which filter let it through.
  auto send = [&](const websocket::Filter& f, std::string cmd) { ASSERT_TRUE(users_->Send(f, {cmd, std::nullopt})); };
  send(OtherFamilies("db1", "u1", "f1"), "other-families");
  send(ByFamily("db1", "u1", "f1"), "family");
  send(ByUser("db1", "u1"), "user");
  send(ByDatabase("db1"), "database");
  // The addressing other parts use: a password change logs out the user's other families only.
  send(ForUsers({"db1", "u1", "", "f1"}), "notify.logout");
  ASSERT_TRUE(users_->SendMaintenance("db1", {"maintenance", {"soon", false, "2026-12-21T18:00:00+03:00"}}));
  // Goes to every session after all the others, so each client can read up to it. What a session
  // did not get is then known without waiting for a timeout.
  ASSERT_TRUE(users_->Hub().Broadcast("end"));
  for (auto& p : peers) {
    // Stops at the two markers of Next as well, so a lost connection or a silent server shows as a
    // short list and not as an endless loop.
    for (std::string m; (m = Next(*p.client)) != "end" && m != "<ended>" && m != "<none>";) {
      auto v = global::ParseJson(m);
      ASSERT_TRUE(v);
      p.got.push_back(std::string(v->as_object().at("cmd").as_string()));
      if (p.got.back() == "maintenance") {
        EXPECT_EQ(m, R"({"cmd":"maintenance","data":{"msg":"soon","running":false,"should_start":"2026-12-21T18:00:00+03:00"}})");
      }
    }
  }
  using V = std::vector<std::string>;
  // Family f1 of u1 is the one the first and the fifth message leave out, so the user's other
  // session gets those two and this one gets "family".
  EXPECT_EQ(peers[0].got, (V{"family", "user", "database", "maintenance"}));
  EXPECT_EQ(peers[1].got, (V{"other-families", "user", "database", "notify.logout", "maintenance"}));
  // Another user of the same database: what is meant for u1 passes it by, what is meant for the
  // database does not.
  EXPECT_EQ(peers[2].got, (V{"database", "maintenance"}));
  EXPECT_EQ(peers[3].got, V{});                 // another database's user sees none of it
  // ByDatabase skipped this session although its host belongs to db1, so that filter needs a login
  // where the maintenance notice does not.
  EXPECT_EQ(peers[4].got, (V{"maintenance"}));  // not logged in: the database of its host
}

}  // namespace
}  // namespace tarvik::wsusers

namespace tarvik::wsusers {
namespace {

// The program's wiring: tokens signed and checked by a real Tukan whose clock the test moves.
TEST(CreateUsersSocket, LoginChecksSignatureAndExpiryWithTukan) {
  auto key = tukan::testing::GenerateRsa();
  // Atomic, because the test moves the time while the server's side may be reading it to check a
  // token.
  std::atomic<int64_t> now_s{1'700'000'000};
  auto tk = tukan::NewTukan(tukan::testing::PrivatePkcs1Pem(key.get()), tukan::testing::PublicPkixPem(key.get()),
                            [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_s.load())); });
  ASSERT_TRUE(tk);
  settings::Config config("tarvik-server", "/tmp", "/tmp", "");
  config.Opts().Database = "db1";
  auto log = std::make_shared<spdlog::logger>("ws-users", std::make_shared<spdlog::sinks::null_sink_mt>());
  auto users = CreateUsersSocket(*tk, config, log);
  // Declared after users, so it is destroyed first and its callback never outlives what it refers
  // to.
  websocket::wstest::Acceptor acceptor([&](auto up) { users->Accept(std::move(up)); });

  models::AccessTokenMeta meta;
  meta.FamilyId = "f1";
  meta.DatabaseId = "db1";
  meta.UserId = "u1";
  auto token = tk->CreateToken(models::ToJsonValue(meta), std::chrono::seconds(60));
  ASSERT_TRUE(token);
  auto c = Client::Connect(acceptor.Port(), "/ws-users");
  ASSERT_TRUE(c);
  // Every attempt uses the same connection, which is what lets the end of the test see whether a
  // failed login touched the keys of the first one.
  auto login = [&](const std::string& t) {
    EXPECT_TRUE((*c)->Send(R"({"cmd":"login","data":")" + t + "\"}"));
    auto m = (*c)->Receive(5s);
    return m && *m ? **m : std::string("<none>");
  };
  EXPECT_EQ(login(*token), R"({"cmd":"response.login","data":"success"})");
  std::string forged = *token;
  // Changes the tenth character of the signature, not the last one, whose spare bits in base64url
  // might decode to the same bytes. The choice between A and B makes sure the character really
  // becomes another.
  char& in_signature = forged[forged.rfind('.') + 10];
  in_signature = in_signature == 'A' ? 'B' : 'A';
  EXPECT_EQ(login(forged), R"({"cmd":"response.login","data":"failed"})");
  // A refresh token of the same user is no access token.
  auto refresh =
      tk->CreateToken(models::ToJsonValue(models::RefreshTokenMeta{"r1", {}, "u2"}), std::chrono::seconds(60));
  ASSERT_TRUE(refresh);
  // This token is signed with the same key and has not expired, so its contents are what gets it
  // refused. It names u2, which would show in the user_id check below had it been accepted.
  EXPECT_EQ(login(*refresh), R"({"cmd":"response.login","data":"failed"})");
  // Moves the clock 120 s on, past the 60 s the tokens live. It has to come last, since from here
  // on every login would fail for its age.
  now_s += 120;
  EXPECT_EQ(login(*token), R"({"cmd":"response.login","data":"failed"})");
  // The keys of the earlier login stay: an expired token changes nothing.
  auto s = users->Hub().Manager().All().at(0);
  EXPECT_EQ(s->Get("user_id"), "u1");
  // The sessions have to leave the hub before the acceptor and users go out of scope, as in the
  // fixture's TearDown.
  users->Hub().Close();
  for (int i = 0; i < 1000 && users->Hub().Len() > 0; ++i) std::this_thread::sleep_for(5ms);
}

}  // namespace
}  // namespace tarvik::wsusers
