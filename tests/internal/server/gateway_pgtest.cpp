#include "internal/server/gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/server/models/token_meta.h"
#include "pkg/global/text.h"
#include "tests/internal/server/gateway_harness.h"
#include "tests/pkg/httpserver/flood_client.h"
#include "tests/pkg/httpserver/test_client.h"
#include "tests/support/server_config.h"

namespace tarvik::server {
namespace {

using httpserver::testing::Connection;
using httpserver::testing::Reply;
using ::testing::HasSubstr;
using tarvik::testing::Gateway;
using tarvik::testing::Microservice;
using tarvik::testing::TestDatabase;

constexpr const char* kName = "Иван Петров";
// The form the name takes in a header: the UTF-8 bytes are percent-escaped and the space becomes a
// plus.
constexpr const char* kEscapedName = "%D0%98%D0%B2%D0%B0%D0%BD+%D0%9F%D0%B5%D1%82%D1%80%D0%BE%D0%B2";
constexpr const char* kPosition = "Главный инженер";
constexpr const char* kEscapedPosition = "%D0%93%D0%BB%D0%B0%D0%B2%D0%BD%D1%8B%D0%B9+%D0%B8%D0%BD%D0%B6%D0%B5%D0%BD%D0%B5%D1%80";

class GatewayAuth : public ::testing::Test {
protected:
  // Runs once for the suite, so the rows inserted here are shared and the tests must leave them as
  // they are. The cookie and the application token are stored as SHA-256 hashes while the tests
  // send the plain values.
  static void SetUpTestSuite() {
    db_ = TestDatabase::Create("gateway_auth");
    user_ = db_->Scalar("select test_make_employee($1, 'ivan', 'h', false, 'tg-42')::text", {kName});
    db_->Exec("insert into orc (id_obj_own, id_prmt, discript2) values ($1::uuid, 13030080, $2)", {user_, kPosition});
    db_->Exec("insert into code_access_media (id_code_accs, family_id, session_token_hash) "
              "select id_code_accs, gen_random_uuid(), $2 from code_access where id_obj_pers = $1::uuid",
              {user_, global::GetSHA256("media-cookie")});
    // The two adjacent literals join into "app-tokensalt", so the stored hash is that of the token
    // followed by the value of the salt column.
    db_->Exec("insert into apps (id_pers, token, salt) values ($1::uuid, $2, 'salt')", {user_, global::GetSHA256("app-token" "salt")});
  }
  // The pointer is static, so without this the database object would live on until the process
  // exits.
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    db_->ClearCalls();
    db_->Exec("delete from test_allowed_ip");
    ms_ = std::make_unique<Microservice>([](httpserver::Context& c) { c.String(200, "from crm"); });
    auto cfg = tarvik::testing::ConfigureMainDatabase(*db_);
    settings::Microservice m;
    m.Name = "crm";
    m.URL = "http://127.0.0.1:" + std::to_string(ms_->Port()) + "/svc/";
    m.Enabled = true;
    cfg->Opts().Microservices = {m};
    gw_ = std::make_unique<Gateway>(cfg);
  }

  // Makes a properly signed access token that lasts five minutes. The database id is a parameter
  // because a token for another database must be refused although its signature is good.
  std::string Token(std::string databaseId) {
    auto t = tukan::NewTukan(tarvik::testing::TestPrivateKeyPem(), tarvik::testing::TestPublicKeyPem());
    models::AccessTokenMeta meta;
    meta.FamilyId = "11111111-1111-4111-8111-111111111111";
    meta.DatabaseId = std::move(databaseId);
    meta.UserId = user_;
    return *t->CreateToken(models::ToJsonValue(meta), std::chrono::minutes(5));
  }

  // Signed with the same key as an access token but carrying the refresh payload, so it passes the
  // signature check and fails when its data is decoded.
  std::string RefreshToken() {
    auto t = tukan::NewTukan(tarvik::testing::TestPrivateKeyPem(), tarvik::testing::TestPublicKeyPem());
    return *t->CreateToken(models::ToJsonValue(models::RefreshTokenMeta{"r1", {}, user_}), std::chrono::minutes(5));
  }

  // Each line in extra must end with CRLF, since the empty line that closes the head follows
  // directly. If no answer can be read, a default Reply comes back and the caller's own checks
  // fail.
  Reply Get(const std::string& path, const std::string& extra) {
    Connection conn(gw_->Port());
    EXPECT_TRUE(conn.Send("GET " + path + " HTTP/1.1\r\nHost: erp.test\r\n" + extra + "\r\n"));
    return conn.Read().value_or(Reply{});
  }

  static std::unique_ptr<TestDatabase> db_;
  static std::string user_;
  std::unique_ptr<Microservice> ms_;
  std::unique_ptr<Gateway> gw_;
};
std::unique_ptr<TestDatabase> GatewayAuth::db_;
std::string GatewayAuth::user_;

TEST_F(GatewayAuth, EachCredentialSetsTheIdentityHeadersAndNoneIsForwarded) {
  const std::string forged = "X-Tarvik-User-Id: forged\r\nX-Tarvik-User-Position: forged\r\n";
  // The first two entries also fix the precedence: a good bearer token is used despite a wrong
  // X-Token, and a good session cookie despite a junk bearer token. The cookie entry carries an
  // unrelated theme cookie that has to survive.
  const std::string credentials[] = {
      "Authorization: Bearer " + Token("main") + "\r\nX-Token: wrong\r\n",
      "Cookie: theme=dark; media_session=media-cookie; refresh_token=r\r\nAuthorization: Bearer junk\r\n",
      "X-Token: app-token\r\n",
  };
  for (const auto& cred : credentials) {
    Reply r = Get("/apps/crm/api/items?x=1", cred + forged);
    EXPECT_EQ(r.status, 200) << cred << r.body;
    EXPECT_EQ(r.body, "from crm");
  }
  auto got = ms_->Requests();
  // Requests are recorded in the order of the credentials above, which the index used for the
  // cookie check relies on.
  ASSERT_EQ(got.size(), 3u);
  for (const auto& q : got) {
    EXPECT_EQ(q.target, "/svc/api/items?x=1");
    // The client sent "forged" in this header and in the position header, so equality shows that
    // its values were replaced and not joined with the real ones.
    EXPECT_EQ(q.Header("X-Tarvik-User-Id"), user_);
    EXPECT_EQ(q.Header("X-Tarvik-User-Name"), kEscapedName);
    EXPECT_EQ(q.Header("X-Tarvik-User-Messenger"), "tg-42");
    EXPECT_EQ(q.Header("X-Tarvik-User-Position"), kEscapedPosition);
    EXPECT_FALSE(q.Has("Authorization"));
    EXPECT_FALSE(q.Has("X-Token"));
    EXPECT_THAT(q.Header("Cookie"), ::testing::Not(HasSubstr("media_session")));
    EXPECT_THAT(q.Header("Cookie"), ::testing::Not(HasSubstr("refresh_token")));
  }
  // Request 1 is the cookie case: two of its three cookies are removed and the separators go with
  // them.
  EXPECT_EQ(got[1].Header("Cookie"), "theme=dark");
  // The IP check ran for the caller, from the client's address.
  auto calls = db_->Calls("ppers.check_ip");
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) EXPECT_THAT(c, HasSubstr(user_));
  EXPECT_THAT(calls[0], HasSubstr("127.0.0.1"));
}

TEST_F(GatewayAuth, EverySpellingOfAnApiPathIsAuthenticatedAndForwardedNormalised) {
  const std::string bearer = "Authorization: Bearer " + Token("main") + "\r\n";
  for (const char* path : {"/apps/crm/static/../api/items", "/apps/crm//api/items", "/apps/crm/./api//items",
                           "/apps/crm/%61pi/items", "/apps/crm/static%2F..%2Fapi/items"}) {
    Reply r = Get(path, bearer);
    EXPECT_EQ(r.status, 200) << path << r.body;
  }
  // The check for the api prefix ignores case, so this spelling needs credentials too.
  Reply upper = Get("/apps/crm/API/items", bearer);
  EXPECT_EQ(upper.status, 200) << upper.body;
  auto got = ms_->Requests();
  ASSERT_EQ(got.size(), 6u);
  // The first five requests are the differently spelled paths, and all must arrive as the same
  // target. For example, static%2F..%2Fapi/items is decoded to static/../api/items and then
  // reduced to api/items.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].target, "/svc/api/items") << i;
    EXPECT_EQ(got[i].Header("X-Tarvik-User-Id"), user_) << i;
  }
  EXPECT_EQ(got[5].target, "/svc/API/items");  // the case is the microservice's own business
  EXPECT_EQ(got[5].Header("X-Tarvik-User-Id"), user_);
  EXPECT_EQ(db_->Calls("ppers.check_ip").size(), 6u);
}

TEST_F(GatewayAuth, RefusedCallersNeverReachTheMicroservice) {
  struct Case {
    std::string headers;
    int status;
    std::string text;
  };
  // The false flag refuses this user's address. It matters for the last case, whose token is
  // valid, and SetUp deletes the row before the next test.
  db_->Exec("insert into test_allowed_ip values ($1::uuid, false)", {user_});
  // The cases fail at different stages: no credential, an unreadable token, a token for another
  // database, a token of the wrong kind, an unknown session or application, and last a known
  // caller at a refused address. That last refusal comes with status 200, so the text has to be
  // checked as well as the status.
  const Case cases[] = {
      {"", 401, "Не авторизован"},
      {"Authorization: Bearer not.a.token\r\n", 401, "parse token"},
      {"Authorization: Bearer " + Token("other") + "\r\n", 401, "Не авторизован"},
      {"Authorization: Bearer " + RefreshToken() + "\r\n", 401, "could not decode data from token"},
      {"Cookie: media_session=unknown\r\n", 401, "пользователь не найден"},
      {"X-Token: unknown\r\n", 401, "пользователь не найден"},
      {"X-Token: app-token\r\n", 200, "IP адрес вне диапазона допустимых адресов"},
  };
  for (const auto& k : cases) {
    Reply r = Get("/apps/crm/api/items", k.headers);
    EXPECT_EQ(r.status, k.status) << k.headers;
    EXPECT_THAT(r.body, HasSubstr(k.text)) << k.headers;
  }
  EXPECT_TRUE(ms_->Requests().empty());
}

TEST_F(GatewayAuth, BodiesReachTheMicroserviceAsTheyArriveAndRefusedOnesAreNotRead) {
  // A caller refused from the head: its body is not read, nothing is forwarded.
  const uint64_t flood = 250ull * 1000 * 1000;
  // The head announces 250 MB without any credentials, and the client then tries to send it all.
  auto refused = httpserver::testing::Flood(
      gw_->Port(), "POST /apps/crm/api/upload HTTP/1.1\r\nHost: erp.test\r\nContent-Length: " + std::to_string(flood) + "\r\n\r\n",
      flood);
  EXPECT_EQ(refused.Status(), 401);
  EXPECT_TRUE(refused.closed);
  // Some of the body can sit in socket buffers before the connection closes, so the limit is 48
  // MiB and not zero. That is still far below the 250 MB announced.
  EXPECT_LT(refused.sent, 48ull * 1024 * 1024);
  EXPECT_TRUE(ms_->Requests().empty());

  // Accepted: passed on with the length it came with, or chunked as it came chunked.
  std::string body(6 * 1024 * 1024, '\0');  // within the stand-in's own body limit
  // The pattern repeats every 23 bytes, a length that does not divide the usual power-of-two
  // buffer sizes, so a lost or swapped block changes the content.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  const std::string auth = "Authorization: Bearer " + Token("main") + "\r\n";
  // Both uploads use this one connection, so the second also proves that the first body was
  // consumed to its end.
  Connection conn(gw_->Port());
  ASSERT_TRUE(conn.Send("POST /apps/crm/api/upload HTTP/1.1\r\nHost: erp.test\r\n" + auth +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  auto sized = conn.Read(std::chrono::seconds(60));
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->body, "from crm");
  // Two chunks of 6 and 5 bytes, "hello " and "world", then the zero chunk that ends the body: 11
  // bytes in all.
  ASSERT_TRUE(conn.Send("POST /apps/crm/api/upload HTTP/1.1\r\nHost: erp.test\r\n" + auth +
                        "Transfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n"));
  auto chunked = conn.Read();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "from crm");
  auto got = ms_->Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(body.size()));
  // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not two bodies of 6
  // MiB.
  EXPECT_TRUE(got[0].body == body) << "forwarded " << got[0].body.size() << " bytes";
  EXPECT_EQ(got[1].body, "hello world");
}

}  // namespace
}  // namespace tarvik::server
