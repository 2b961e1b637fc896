/*
 * Runs the websocket hub for agent applications end to end: real client connections pass through
 * an in-process acceptor into AppsSocket, whose store works on a real Postgres database. A hello
 * looks its key up in op_vl and binds it to the session, an accept stamps the row in
 * vns_send_queue, and a response goes unparsed to the save_answer callback together with the
 * database derived from the host. Tests exchange messages and then check the tables, the saved
 * answers or the log. The database and process config are shared by the suite, so SetUp refills
 * both tables before each test.
 */
#include "internal/server/wsapps/apps_socket.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "internal/server/wsapps/dbpg_store.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/settings/config.h"
#include "pkg/websocket/wstest/wstest.h"
#include "tests/support/test_database.h"

namespace tarvik::wsapps {
namespace {

using namespace std::chrono_literals;
using websocket::wstest::Client;

class AppsSocketTest : public ::testing::Test {
protected:
  // The store runs on the program's pools: "db1" is the suite's database; "db2" is configured
  // nowhere, so taking a connection for it fails.
  static void SetUpTestSuite() {
    // The suite owns this pointer from here on, and TearDownTestSuite deletes it.
    db_ = testing::TestDatabase::Create("wsapps").release();
    auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
    settings::Database d;
    d.Id = "db1";
    d.Host = db_->Host();
    d.Port = uint16_t(db_->Port());
    d.User = "postgres";
    d.Base = db_->Name();
    d.MaxConns = 2;
    cfg->Opts().Databases.push_back(d);
    cfg->Opts().Database = "db1";
    // DbpgAppsStore is built without arguments, so the process config is its way to the database
    // and has to be set before the first test.
    settings::SetProcessConfig(cfg);
  }
  static void TearDownTestSuite() { delete db_; }

  void SetUp() override {
    db_->Exec("delete from op_vl where id_prmt = 20003497");
    db_->Exec("delete from vns_send_queue");
    db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values (gen_random_uuid(), 20003497, 'key-a'), "
              "(gen_random_uuid(), 20003497, 'key-b')");
    db_->Exec("insert into vns_send_queue (id_seq) values (7), (8)");
    AppsDeps deps;
    deps.store = std::make_shared<DbpgAppsStore>();
    // May be called from a thread serving a connection, so mu_ guards saved_ here and wherever a
    // test reads it.
    deps.save_answer = [this](const std::string& database_id, std::string_view raw) {
      std::lock_guard lock(mu_);
      saved_.push_back(database_id + " " + std::string(raw));
      return global::Status{};
    };
    // The test's "multiTenants": the database is the host's first label.
    deps.database_of_host = [](std::string_view host) { return std::string(host.substr(0, host.find('.'))); };
    deps.log = std::make_shared<spdlog::logger>("ws-apps", std::make_shared<spdlog::sinks::null_sink_mt>());
    apps_ = std::make_unique<AppsSocket>(deps);
    acceptor_ = std::make_unique<websocket::wstest::Acceptor>([this](auto up) { apps_->Accept(std::move(up)); });
  }

  // The order matters: closing the hub ends the sessions, the loop gives them up to 5 seconds to
  // leave, and the acceptor goes before apps_ because its callback uses apps_.
  void TearDown() override {
    apps_->Hub().Close();
    for (int i = 0; i < 1000 && apps_->Hub().Len() > 0; ++i) std::this_thread::sleep_for(5ms);
    acceptor_.reset();
    apps_.reset();
  }

  std::unique_ptr<Client> Connect(const std::string& host = "db1.example") {
    size_t before = apps_->Hub().Len();
    auto c = Client::Connect(acceptor_->Port(), "/ws-apps", {{"Host", host}});
    EXPECT_TRUE(c) << c.error().Message();
    // The client may finish its handshake before the hub has registered the session. Waiting for
    // the count to change lets a test use the hub directly right after connecting.
    for (int i = 0; i < 1000 && apps_->Hub().Len() == before; ++i) std::this_thread::sleep_for(5ms);
    return std::move(*c);
  }

  // An error and an empty result turn into different marks, so a failed comparison tells an ended
  // connection from one that brought no message.
  static std::string Next(Client& c) {
    auto m = c.Receive(5s);
    if (!m) return "<ended>";
    return m->value_or("<none>");
  }

  // Sends each text and checks the reply, nullptr for none: a message that is answered follows,
  // and its answer must come first.
  void Talk(Client& c, const std::vector<std::pair<std::string, const char*>>& steps) {
    for (const auto& [send, expected] : steps) {
      ASSERT_TRUE(c.Send(send));
      if (expected) {
        EXPECT_EQ(Next(c), expected) << send;
      }
    }
  }

  // Gives the text "null" for a row not marked as sent, which keeps it apart from any time stamp.
  std::string DtSend(int id_seq) {
    return db_->Scalar("select coalesce(dt_send::text, 'null') from vns_send_queue where id_seq = $1",
                       {std::to_string(id_seq)});
  }

  static inline testing::TestDatabase* db_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> saved_;
  std::unique_ptr<AppsSocket> apps_;
  std::unique_ptr<websocket::wstest::Acceptor> acceptor_;
};

constexpr const char* kNotFound = R"({"cmd":"hello","err":"failed","errDetailed":"Ключ не найден"})";

TEST_F(AppsSocketTest, HelloWithUnknownAndKnownKeys) {
  auto c = Connect();
  // Text that is not JSON gets no answer and does not end the connection, since the next hello is
  // still answered. The key with quotes in it is looked up as plain text and matches nothing.
  Talk(*c, {
               {R"({"cmd":"hello"})", R"({"cmd":"hello","err":"failed","errDetailed":"Не указан ключ приложения"})"},
               {R"({"cmd":"hello","key":"nope"})", kNotFound},
               {"not json", nullptr},
               {R"({"cmd":"hello","key":"key-a' or 'x'='x"})", kNotFound},
           });
  EXPECT_FALSE(apps_->GetSession("nope"));
  // Succeeds without a receiver. Had the text reached this client, the next Talk would read
  // "request" in place of the welcome.
  ASSERT_TRUE(apps_->SendToKey("nope", "request"));  // no session holds the unknown key
  Talk(*c, {{R"({"cmd":"hello","key":"key-a"})", R"({"cmd":"welcome"})"}});
  auto s = apps_->GetSession("key-a");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Get("app_key"), "key-a");
}

TEST_F(AppsSocketTest, AcceptMarksTheQueueRow) {
  auto c = Connect();
  // An accept is answered only when it fails. The last step therefore also serves as a barrier:
  // its error arrives after the accept for row 7 was handled, so the row can be read at once.
  Talk(*c, {
               {R"({"cmd":"hello","key":"key-a"})", R"({"cmd":"welcome"})"},
               {R"({"cmd":"accept"})", nullptr},
               {R"({"cmd":"accept","params":{"id_seq":""}})", nullptr},
               {R"({"cmd":"accept","params":{"id_seq":7}})", nullptr},  // not text: dropped
               // Once the session holds key-a, it speaks for that key only.
               {R"({"cmd":"accept","key":"key-b","params":{"id_seq":"7"}})",
                R"({"cmd":"accept","err":"failed","errDetailed":"Ключ не найден"})"},
               {R"({"cmd":"accept","key":"key-a","params":{"id_seq":"7"}})", nullptr},
               {R"({"cmd":"accept","params":{"id_seq":"x"}})",
                R"({"cmd":"accept","err":"failed","errDetailed":"Ошибка выполнения запроса к БД"})"},
           });
  EXPECT_NE(DtSend(7), "null");
  EXPECT_EQ(DtSend(8), "null");
  // The value went as a parameter: the database refused it as a number, and the journal holds
  // the statement as the hub wrote it.
  EXPECT_EQ(db_->Scalar("select count(*) from sys_error where body = $1 and er like '%invalid input syntax%'",
                        {std::string(kMarkSentSql)}),
            "1");
}

TEST_F(AppsSocketTest, DeletedKeyIsRefusedButTheSessionKeepsIt) {
  auto a1 = Connect(), a2 = Connect();
  for (auto* c : {a1.get(), a2.get()}) Talk(*c, {{R"({"cmd":"hello","key":"key-a"})", R"({"cmd":"welcome"})"}});
  db_->Exec("delete from op_vl where vl = 'key-a'");
  // This hello brings no key, yet the answer is that the key was not found, not that none was
  // given: the session's own key is looked up again. The refusal does not unbind it, so both
  // sessions still receive what is sent to key-a.
  Talk(*a1, {{R"({"cmd":"hello"})", kNotFound}});
  ASSERT_TRUE(apps_->SendToKey("key-a", R"({"cmd":"request"})"));
  EXPECT_EQ(Next(*a1), R"({"cmd":"request"})");  // both agents of the key get it
  EXPECT_EQ(Next(*a2), R"({"cmd":"request"})");
}

TEST_F(AppsSocketTest, ResponseIsHandedOverAndConnectionFailureAnswered) {
  auto c = Connect();
  const std::string response = R"({"cmd":"response","key":"key-b","params":{"id_seq":"8"}})";
  // The response comes before any hello and is still handed over, byte for byte. It gets no reply,
  // so the welcome that follows shows it has been handled and saved_ can be checked.
  Talk(*c, {{response, nullptr}, {R"({"cmd":"hello","key":"key-b"})", R"({"cmd":"welcome"})"}});
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(saved_, std::vector<std::string>{"db1 " + response});
  }
  // The host's first label picks db2, which has no configuration, so the answer speaks of the
  // connection and not of the key.
  auto other = Connect("db2.example");
  Talk(*other, {{R"({"cmd":"hello","key":"key-b"})",
                 R"({"cmd":"hello","err":"failed","errDetailed":"Ошибка подключения к БД"})"}});
}

TEST_F(AppsSocketTest, TheDebugLogShowsOnlyAMaskedKey) {
  const std::string key = "agent-key-7f3a9c2e5b1d";
  db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values (gen_random_uuid(), 20003497, $1)", {key});
  std::ostringstream lines;
  // The sink writes into lines by reference, so lines is declared before it and must outlive the
  // logger.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  AppsDeps deps;
  deps.store = std::make_shared<DbpgAppsStore>();
  deps.save_answer = [](const std::string&, std::string_view) { return global::Status{}; };
  // The clients below connect without a host of their own, so the database is fixed here.
  deps.database_of_host = [](std::string_view) { return std::string("db1"); };
  deps.log = std::make_shared<spdlog::logger>("ws-apps", sink);
  deps.log->set_level(spdlog::level::debug);
  AppsSocket apps(deps);
  websocket::wstest::Acceptor acceptor([&](auto up) { apps.Accept(std::move(up)); });
  auto c = Client::Connect(acceptor.Port(), "/ws-apps");
  ASSERT_TRUE(c);
  // The accept carries no key, so the masked one in its log line can only come from the session.
  Talk(**c, {{R"({"cmd":"hello","key":")" + key + R"("})", R"({"cmd":"welcome"})"},
             {R"({"cmd":"accept","params":{"id_seq":"7"}})", nullptr}});
  auto c2 = Client::Connect(acceptor.Port(), "/ws-apps");
  ASSERT_TRUE(c2);
  Talk(**c2, {{R"({"cmd":"hello","key":"key-b"})", R"({"cmd":"welcome"})"}});
  // An accept that succeeds sends no answer, so the stamp on row 7 is the sign that it was
  // handled. The hub is then closed and emptied before the log is read, so that no session is
  // still writing to it.
  for (int i = 0; i < 1000 && DtSend(7) == "null"; ++i) std::this_thread::sleep_for(5ms);
  apps.Hub().Close();
  for (int i = 0; i < 1000 && apps.Hub().Len() > 0; ++i) std::this_thread::sleep_for(5ms);
  deps.log->flush();
  const std::string log = lines.str();
  // A long key shows its first four characters and six stars, whatever its length; a short one
  // such as key-b shows the stars alone.
  EXPECT_NE(log.find("[ws-apps] read [agen******], cmd = hello"), std::string::npos) << log;
  EXPECT_NE(log.find("[ws-apps] read [agen******], cmd = accept"), std::string::npos) << log;
  EXPECT_NE(log.find("[ws-apps] read [******], cmd = hello"), std::string::npos) << log;  // a short key: nothing shown
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_EQ(log.find("key-b"), std::string::npos) << log;
}

TEST(CreateAppsSocket, AbsentWhenAppWebsocketIsDisabled) {
  settings::Config config("tarvik-server", "/tmp", "/tmp", "");
  auto log = std::make_shared<spdlog::logger>("ws-apps", std::make_shared<spdlog::sinks::null_sink_mt>());
  // The same config is used twice and only the flag differs, so the empty result below comes from
  // the flag.
  EXPECT_TRUE(CreateAppsSocket(config, log));
  config.Opts().DisabledAppWebsocket = true;
  EXPECT_FALSE(CreateAppsSocket(config, log));
}

}  // namespace
}  // namespace tarvik::wsapps
