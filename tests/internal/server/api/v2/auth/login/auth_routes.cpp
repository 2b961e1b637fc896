/*
 * Runs the v2 and v3 API routes in process, without a network socket, for the login tests. A suite
 * shares one database and configuration, while each test gets a fresh program and router after
 * options, recorded calls, scripts and the blocklist are reset. Send turns a Call into a request,
 * serves it through the router and packs status, JSON body and cookies into a Reply, whose
 * accessors pick out the parts. Employees are not removed between tests, so their logins are
 * random.
 */
#include "tests/internal/server/api/v2/auth/login/auth_routes.h"

#include <gtest/gtest.h>

#include "internal/server/api/v2/routes.h"
#include "internal/server/api/v3/routes.h"
#include "internal/server/middleware/client_info.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"
#include "tests/support/server_config.h"

namespace tarvik::testing {

std::unique_ptr<TestDatabase> AuthRoutes::db_;
std::shared_ptr<settings::Config> AuthRoutes::config_;

// Throws if the body is not an object or has no integer code, unlike Msg and Errors, which return
// an empty result when their field is absent.
int64_t Reply::Code() const { return body.as_object().at("code").as_int64(); }

std::string Reply::Msg() const {
  const auto* m = body.as_object().if_contains("msg");
  return m && m->is_string() ? std::string(m->as_string()) : std::string();
}

std::vector<std::string> Reply::Errors() const {
  std::vector<std::string> out;
  if (const auto* e = body.as_object().if_contains("errors"); e && e->is_array()) {
    for (const auto& v : e->as_array()) out.emplace_back(v.as_string());
  }
  return out;
}

std::string Reply::AccessToken() const {
  const auto* r = body.as_object().if_contains("result");
  if (!r || !r->is_object()) return {};
  const auto* t = r->as_object().if_contains("accessToken");
  return t && t->is_string() ? std::string(t->as_string()) : std::string();
}

// Returns the first matching line. The path must be followed by a semicolon, so asking for /api
// does not match a cookie set for /api/v2. An empty path accepts the first cookie of that name.
std::string Reply::CookieLine(const std::string& name, const std::string& path) const {
  for (const auto& line : setCookies) {
    if (!line.starts_with(name + "=")) continue;
    if (!path.empty() && line.find("; Path=" + path + ";") == std::string::npos) continue;
    return line;
  }
  return {};
}

std::string Reply::CookieValue(const std::string& name) const {
  std::string line = CookieLine(name);
  if (line.empty()) return {};
  // For the name "sid" and the line "sid=abc; Path=/", the value starts at 4 and the semicolon is
  // at 7, so 7 - 3 - 1 = 3 characters are taken: "abc".
  return line.substr(name.size() + 1, line.find(';') - name.size() - 1);
}

void AuthRoutes::SetUpTestSuite() {
  db_ = TestDatabase::Create("auth_login");
  config_ = ConfigureMainDatabase(*db_);
}

void AuthRoutes::TearDownTestSuite() { db_.reset(); }

// The options are put back to their defaults before Mount, so the program and routes are built
// without changes left by an earlier test.
void AuthRoutes::SetUp() {
  config_->Opts().JWT = settings::JWTOptions{};
  config_->Opts().HTTP = settings::HTTPOptions{};
  db_->ClearCalls();
  db_->ClearScripts();
  db_->Exec("delete from pjournal.ip_blocklist");
  Mount();
}

void AuthRoutes::Mount() {
  program_ = std::make_unique<FakeProgram>(config_, true);
  router_ = std::make_unique<httpserver::Router>();
  // Added to the router before the groups are registered, so it applies to both API versions.
  router_->Use(middleware::ClientInfo(nullptr));
  auto v2 = router_->Group("/api/v2");
  api::v2::RegisterRoutes(*program_, v2);
  auto v3 = router_->Group("/api/v3");
  api::v3::RegisterRoutes(*program_, v3);
}

Reply AuthRoutes::Send(const Call& call) {
  httpserver::Request req;
  req.method = call.method;
  req.target = call.target;
  req.body = call.body;
  req.remote_ip = call.ip;
  req.tls = call.tls;
  req.headers.emplace_back("Host", "localhost");
  req.headers.emplace_back("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36");
  if (!call.bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + call.bearer);
  if (!call.cookies.empty()) req.headers.emplace_back("Cookie", call.cookies);
  if (!call.body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  httpserver::Context c(std::move(req), {});
  router_->Serve(c);
  Reply r;
  r.status = c.Status();
  auto parsed = global::ParseJson(c.AnswerState().body);
  // EXPECT is used because ASSERT cannot return from a function with a result. After a body that
  // is not JSON, r.body stays null and Code would throw.
  EXPECT_TRUE(parsed) << c.AnswerState().body;
  if (parsed) r.body = *parsed;
  for (const auto& [k, v] : c.AnswerState().headers) {
    // Set-Cookie may occur several times in one answer, so the lines are collected in order
    // instead of being keyed by header name.
    if (k == "Set-Cookie") r.setCookies.push_back(v);
  }
  return r;
}

Reply AuthRoutes::PasswordLogin(const Employee& e, const std::string& version) {
  return Send(
      {"POST", "/api/" + version + "/auth/login", R"({"login":")" + e.login + R"(","hash":")" + e.hash + R"("})"});
}

std::string AuthRoutes::Sha(const std::string& s) { return global::GetSHA256(s); }

// The random login keeps employees apart within the shared database. The hash sent at login is the
// digest of "pw-" plus that login, and an empty messenger is stored as null through nullif.
Employee AuthRoutes::MakeEmployee(const std::string& name, bool admin, const std::string& messenger) {
  Employee e;
  e.login = "login-" + global::RandomString(8);
  e.hash = Sha("pw-" + e.login);
  e.id = db_->Scalar("select test_make_employee($1, $2, $3, $4::boolean, nullif($5, ''))::text",
                     {name, e.login, e.hash, admin ? "true" : "false", messenger});
  return e;
}

}  // namespace tarvik::testing
