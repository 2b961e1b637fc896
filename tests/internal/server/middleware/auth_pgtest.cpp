// Who is calling: bearer and application tokens, the IP check, the employee's keys, maintenance
// and administrators, against the real test database.
#include "internal/server/middleware/auth.h"

#include <gtest/gtest.h>

#include "internal/server/middleware/time_limit.h"
#include "internal/server/models/token_meta.h"
#include "pkg/global/text.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/fake_program.h"
#include "tests/support/server_config.h"

namespace tarvik::middleware {
namespace {

namespace keys = httpserver::keys;
using tarvik::testing::TestDatabase;

// Refusals are compared with this whole body, so a token of the wrong kind and a missing one must
// look alike to the caller.
constexpr const char* kUnauthorized = R"({"code":4003,"msg":"Не авторизован"})";

// The database, the configuration and the two employees are made once for the suite; the program
// and the router are new for each test. Four route groups differ in their middleware chains: /p
// authenticates, /a also wants an administrator, /m authenticates and then checks maintenance, /o
// checks maintenance alone.
class Auth : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db_ = TestDatabase::Create("auth_middleware");
    config_ = tarvik::testing::ConfigureMainDatabase(*db_);
    user_ = db_->Scalar("select test_make_employee('Иванов Иван', 'ivanov', 'h', false, 'tg-42')::text");
    admin_ = db_->Scalar("select test_make_employee('Админ', 'admin', 'h', true)::text");
    // The second position ended in 2001. The tests expect "Инженер" as the position, so a lookup
    // that ignored the dates could pick the wrong row.
    db_->Exec("insert into orc (id_obj_own, id_prmt, discript2, d1, d2) values ($1::uuid, 13030080, 'Инженер', null, null), "
              "($1::uuid, 13030080, 'Бывшая должность', '2000-01-01', '2001-01-01')",
              {user_});
    // The table holds the hash of the token followed by its salt. The two adjacent literals join
    // into "app-token-1s1", so the salt column must stay "s1" for the token to be found.
    db_->Exec("insert into apps (id_pers, token, salt) values ($1::uuid, $2, 's1')", {user_, global::GetSHA256("app-token-1" "s1")});
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    // The database outlives a single test, so rows left by the IP test and the deactivation made
    // by the application token test are undone here. Without this the results would depend on the
    // order of the tests.
    db_->Exec("delete from test_allowed_ip");
    db_->Exec("update op_bool set vl = true");
    program_ = std::make_unique<tarvik::testing::FakeProgram>(config_, true);
    router_ = std::make_unique<httpserver::Router>();
    auto g = router_->Group("/p", {program_->RequiresAuth()});
    g.GET("/keys", httpserver::Named("keys", [](httpserver::Context& c) {
      std::string family = c.GetAs<std::string>(keys::kFamilyId) ? ContextText(c, keys::kFamilyId) : "<none>";
      c.String(200, ContextText(c, keys::kUserId) + "|" + ContextText(c, keys::kUserName) + "|" +
                        ContextText(c, keys::kUserMessenger) + "|" + ContextText(c, keys::kUserPosition) + "|" +
                        (ContextIsAdmin(c) ? "admin" : "user") + "|" + family);
    }));
    auto admins = router_->Group("/a", {program_->RequiresAuth(), program_->RequiresAdminPerms()});
    admins.GET("/x", httpserver::Named("x", [](httpserver::Context& c) { c.String(200, "admin ok"); }));
    auto maint = router_->Group("/m", {program_->RequiresAuth(), program_->NoMaint()});
    maint.GET("/x", httpserver::Named("x", [](httpserver::Context& c) { c.String(200, "maint ok"); }));
    // No RequiresAuth here on purpose: NoMaint then runs with no employee's keys in the context,
    // as the maintenance test needs.
    auto open = router_->Group("/o", {program_->NoMaint()});
    open.GET("/x", httpserver::Named("x", [](httpserver::Context& c) { c.String(200, "open ok"); }));
  }

  // Issues an access token valid for 15 minutes with a fixed family id, which the bearer test
  // finds again in the answer. The defaults give an ordinary session in the database "main"; a
  // filled users list stands for a session switched by login-as.
  std::string Token(const std::string& userId, const std::string& databaseId = "main", std::vector<models::User> users = {}) {
    models::AccessTokenMeta meta;
    meta.FamilyId = "11111111-2222-4333-8444-555555555555";
    meta.DatabaseId = databaseId;
    meta.UserId = userId;
    meta.Users = std::move(users);
    return *program_->Tukan().CreateToken(models::ToJsonValue(meta), std::chrono::minutes(15));
  }

  // Sends one GET through the router in the calling thread and hands back the finished context, so
  // that a test can read status and body. The peer address is fixed because the IP check records
  // it.
  std::unique_ptr<httpserver::Context> Get(const std::string& path, std::vector<httpserver::Header> headers) {
    httpserver::Request req;
    req.method = "GET";
    req.target = path;
    req.headers = std::move(headers);
    req.remote_ip = "10.9.8.7";
    auto c = std::make_unique<httpserver::Context>(req, std::stop_token{});
    router_->Serve(*c);
    return c;
  }

  static std::unique_ptr<TestDatabase> db_;
  // Shared by the tests of the suite and not rebuilt in SetUp, so a test that changes an option
  // has to put it back.
  static std::shared_ptr<settings::Config> config_;
  static std::string user_, admin_;
  std::unique_ptr<tarvik::testing::FakeProgram> program_;
  std::unique_ptr<httpserver::Router> router_;
};
std::unique_ptr<TestDatabase> Auth::db_;
std::shared_ptr<settings::Config> Auth::config_;
std::string Auth::user_, Auth::admin_;

TEST_F(Auth, BearerTokenSetsTheEmployeesKeys) {
  // The scheme is written in lower case here and as "Bearer" elsewhere; both must be accepted.
  auto c = Get("/p/keys", {{"Authorization", "bearer " + Token(user_)}});
  EXPECT_EQ(c->Status(), 200);
  EXPECT_EQ(c->AnswerState().body, user_ + "|Иванов Иван|tg-42|Инженер|user|11111111-2222-4333-8444-555555555555");
  // The IP check got the client address and the user.
  auto calls = db_->Calls("ppers.check_ip");
  ASSERT_FALSE(calls.empty());
  // The last recorded call is compared, because earlier tests may have left calls of their own in
  // the shared database.
  EXPECT_EQ(calls.back(), R"({"ip": "10.9.8.7", "id_user": ")" + user_ + R"("})");
}

TEST_F(Auth, RefusalsAnswer401) {
  EXPECT_EQ(Get("/p/keys", {})->AnswerState().body, kUnauthorized);
  // The employee exists and the token is properly issued, but it names the database "shop", and
  // that alone must lead to the refusal.
  auto foreign = Get("/p/keys", {{"Authorization", "Bearer " + Token(user_, "shop")}});
  EXPECT_EQ(foreign->Status(), 401);
  EXPECT_EQ(foreign->AnswerState().body, kUnauthorized);
  EXPECT_EQ(Get("/p/keys", {{"Authorization", "Bearer not.a.token"}})->Status(), 401);
  EXPECT_EQ(Get("/p/keys", {{"X-Token", "wrong"}})->Status(), 401);
  // A third word is no bearer token: X-Token is tried, and there is none.
  EXPECT_EQ(Get("/p/keys", {{"Authorization", "Bearer " + Token(user_) + " extra"}})->Status(), 401);
}

TEST_F(Auth, ATokenCountsOnlyAsTheKindItWasIssuedAs) {
  // With tenants by host name, a host without a first label is the default database "main";
  // the empty id of a refresh token never matches it.
  config_->Opts().MultiTenants = true;
  // It is issued by the same Tukan object as the access tokens, so a valid issue alone does not
  // tell the two kinds apart. It carries the id of an active employee as well, which leaves the
  // database id to decide.
  const std::string refresh =
      *program_->Tukan().CreateToken(models::ToJsonValue(models::RefreshTokenMeta{"r1", {}, user_}), std::chrono::minutes(15));
  // The hosts ".example" and "" have no first label and "main.example" names the database
  // outright. An access token for "main" passes with the first and the last of them, while an
  // empty database id is refused even where the host gives no label.
  struct Case {
    std::string token;
    std::string host;
    int status;
  } cases[] = {
      {refresh, ".example", 401},
      {refresh, "", 401},
      {refresh, "main.example", 401},
      {Token(user_, ""), "", 401},
      {Token(user_, ""), ".example", 401},
      {Token(user_), ".example", 200},
      {Token(user_), "main.example", 200},
  };
  for (const auto& c : cases) {
    auto r = Get("/p/keys", {{"Authorization", "Bearer " + c.token}, {"Host", c.host}});
    EXPECT_EQ(r->Status(), c.status) << c.host << " " << r->AnswerState().body;
    if (c.status == 401) {
      EXPECT_EQ(r->AnswerState().body, kUnauthorized);
    }
  }
  // The configuration is shared, so later tests would otherwise pick their database by host name.
  config_->Opts().MultiTenants = false;
}

TEST_F(Auth, ApplicationTokenAndItsDeactivatedEmployee) {
  auto c = Get("/p/keys", {{"X-Token", "app-token-1"}});
  EXPECT_EQ(c->Status(), 200);
  EXPECT_EQ(c->AnswerState().body, user_ + "|Иванов Иван|tg-42|Инженер|user|<none>");
  // Both kinds of token were good a moment ago. After the switch they must fail at once, which
  // means that the employee's state is looked up per request and not taken from the token.
  db_->Exec("update op_bool set vl = false where id_obj = $1::uuid", {user_});
  EXPECT_EQ(Get("/p/keys", {{"X-Token", "app-token-1"}})->Status(), 401);
  EXPECT_EQ(Get("/p/keys", {{"Authorization", "Bearer " + Token(user_)}})->Status(), 401);
}

TEST_F(Auth, BearerCountsWhenBothAreSent) {
  auto c = Get("/p/keys", {{"Authorization", "Bearer " + Token(admin_)}, {"X-Token", "app-token-1"}});
  EXPECT_EQ(c->Status(), 200);
  // The bearer token is the administrator's and X-Token the ordinary employee's, so the id in
  // front shows which one counted. The administrator has no messenger and no position, which
  // leaves two empty fields before "admin".
  EXPECT_TRUE(c->AnswerState().body.starts_with(admin_ + "|Админ|||admin|"));
}

TEST_F(Auth, IPCheckWithTheListOfUsers) {
  // This row makes the check refuse the ordinary employee; the administrator has no row and may
  // connect.
  db_->Exec("insert into test_allowed_ip values ($1::uuid, false)", {user_});
  auto refused = Get("/p/keys", {{"Authorization", "Bearer " + Token(user_)}});
  // A refused address is reported with status 200 and code 4000 in the body, unlike a bad token,
  // which gets 401.
  EXPECT_EQ(refused->Status(), 200);
  EXPECT_EQ(refused->AnswerState().body, R"({"code":4000,"msg":"IP адрес вне диапазона допустимых адресов"})");
  // A session switched by login-as passes when a listed user may connect; the keys stay the actor's.
  auto listed = Get("/p/keys", {{"Authorization", "Bearer " + Token(user_, "main", {{admin_, "Админ", "admin", "admin", ""}})}});
  EXPECT_EQ(listed->Status(), 200);
  EXPECT_TRUE(listed->AnswerState().body.starts_with(user_ + "|Иванов Иван|")) << listed->AnswerState().body;
}

TEST_F(Auth, AdministratorsOnly) {
  // The refusal comes from RequiresAdminPerms after a successful login, so its body carries code
  // 4000 and not the 4003 of a failed one.
  EXPECT_EQ(Get("/a/x", {{"Authorization", "Bearer " + Token(user_)}})->AnswerState().body,
            R"({"code":4000,"msg":"Необходимо быть администратором для совершения данного действия"})");
  EXPECT_EQ(Get("/a/x", {{"Authorization", "Bearer " + Token(admin_)}})->AnswerState().body, "admin ok");
}

TEST_F(Auth, MaintenanceRefusesAllButAuthenticatedAdministrators) {
  // NoMaint reads this state from the program while serving, so setting it between requests is
  // enough and the router need not be rebuilt.
  program_->maint = common::MaintState{"Обновление", true, ""};
  auto user = Get("/m/x", {{"Authorization", "Bearer " + Token(user_)}});
  EXPECT_EQ(user->AnswerState().body,
            R"({"code":4007,"msg":"Обновление","result":{"msg":"Обновление","running":true,"should_start":"0001-01-01T00:00:00Z"}})");
  // The administrator passes because RequiresAuth stands before NoMaint in this group and has
  // already set the keys; swapping the two would shut administrators out.
  EXPECT_EQ(Get("/m/x", {{"Authorization", "Bearer " + Token(admin_)}})->AnswerState().body, "maint ok");
  // Without RequiresAuth in front (the login routes) administrators are refused too.
  EXPECT_EQ(Get("/o/x", {{"Authorization", "Bearer " + Token(admin_)}})->Status(), 200);
  EXPECT_NE(Get("/o/x", {{"Authorization", "Bearer " + Token(admin_)}})->AnswerState().body, "open ok");
  // A state that cannot be read also stops the request, with code 4002 and the error's text,
  // rather than letting it through.
  program_->maint = global::Error("state cannot be read");
  EXPECT_EQ(Get("/o/x", {})->AnswerState().body,
            R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса","errors":["state cannot be read"]})");
  // A default state means no maintenance, and the same route answers again.
  program_->maint = common::MaintState{};
  EXPECT_EQ(Get("/o/x", {})->AnswerState().body, "open ok");
}

// The slow handler needs 300 ms against a limit of 50 ms, so its answer is replaced, yet the
// handler itself runs on to its end. The fast one stays far below 5 s and keeps its own status and
// body.
TEST(TimeLimit, LateAnswerIsDroppedForTheErrorAnswer) {
  httpserver::Router router;
  // Held by a shared pointer that the handler copies, so the flag stays alive for whichever side
  // finishes last.
  auto done = std::make_shared<std::atomic<bool>>(false);
  router.POST("/slow", TimeLimit(std::chrono::milliseconds(50), "Процесс выполняется слишком долго"),
              httpserver::Named("slow", [done](httpserver::Context& c) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                c.String(200, "late");
                *done = true;
              }));
  router.POST("/fast", TimeLimit(std::chrono::seconds(5), "Процесс выполняется слишком долго"),
              httpserver::Named("fast", [](httpserver::Context& c) {
                c.SetHeader("X-Own", "1");
                c.String(201, "own answer");
              }));
  httpserver::Request req;
  req.method = "POST";
  req.target = "/slow";
  httpserver::Context slow(req, {});
  router.Serve(slow);
  EXPECT_EQ(slow.AnswerState().body, R"({"code":4000,"msg":"Процесс выполняется слишком долго"})");
  // Waits for the handler to end, for about a second at most (100 steps of 10 ms), so that a
  // failure cannot hang the test.
  for (int i = 0; i < 100 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*done);
  // The same check again, now that the late String call has surely run: it must not reach the
  // answer already given.
  EXPECT_EQ(slow.AnswerState().body, R"({"code":4000,"msg":"Процесс выполняется слишком долго"})");

  req.target = "/fast";
  httpserver::Context fast(req, {});
  router.Serve(fast);
  EXPECT_EQ(fast.Status(), 201);
  EXPECT_EQ(fast.AnswerState().body, "own answer");
}

}  // namespace
}  // namespace tarvik::middleware
