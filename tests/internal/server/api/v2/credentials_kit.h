#pragma once
// Drives the API route tables (v2 and v3) of a FakeProgram with the real middlewares against a
// test database: requests with a client address, JSON answers, access tokens of the test key pair
// and the employees, families and codes the credential and workspace suites need.

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/server/api/v2/routes.h"
#include "internal/server/api/v3/routes.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/models/token_meta.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/fake_program.h"
#include "tests/support/server_config.h"

namespace tarvik::testing {

struct Reply {
  int status = 0;
  boost::json::value body;  // null when the answer is no JSON
  std::string raw;
  std::vector<httpserver::Header> headers;
  int64_t declaredLength = -1;  // a streamed body's declared length; its bytes are in raw
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
  int64_t Code() const { return body.at("code").to_number<int64_t>(); }
  // "" when the envelope has no message.
  std::string Msg() const {
    const auto* m = body.as_object().if_contains("msg");
    return m && m->is_string() ? std::string(m->as_string()) : std::string();
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    if (const auto* e = body.as_object().if_contains("errors"); e && e->is_array())
      for (const auto& x : e->as_array()) out.emplace_back(x.as_string());
    return out;
  }
  const boost::json::value& Result() const { return body.at("result"); }
};

// The JSON text of a value, as the server writes it.
inline std::string Json(const boost::json::value& v) { return *global::ToJson(v); }

inline const std::string kDefaultIP = "10.1.2.3";

class CredentialsKit {
public:
  explicit CredentialsKit(TestDatabase& db, int maxConns = 4) : db_(db), program_(ConfigureMainDatabase(db, maxConns), true) {
    Mount();
  }

  // Registers the route tables anew: factories read the program once, so a test that changes the
  // program (its GeoIP database) mounts again.
  void Mount() {
    router_ = std::make_unique<httpserver::Router>();
    router_->Use(middleware::ClientInfo(nullptr));
    auto v2 = router_->Group("/api/v2");
    api::v2::RegisterRoutes(program_, v2);
    auto v3 = router_->Group("/api/v3");
    api::v3::RegisterRoutes(program_, v3);
  }

  // The mounted routes, for a real server in front of them.
  const httpserver::Router& Routes() const { return *router_; }

  // A path under "/api/v2". stop: the client's going away, cancelling the request.
  Reply Call(std::string method, std::string path, std::string body = {}, std::vector<httpserver::Header> headers = {},
             std::string ip = kDefaultIP, std::stop_token stop = {}) {
    return Send(std::move(method), "/api/v2" + path, std::move(body), std::move(headers), std::move(ip), std::move(stop));
  }
  // A whole target ("/api/v3/favorites").
  Reply Send(std::string method, std::string target, std::string body = {},
             std::vector<httpserver::Header> headers = {}, std::string ip = kDefaultIP, std::stop_token stop = {}) {
    headers.emplace_back("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36");
    httpserver::Request req{std::move(method), std::move(target), std::move(headers), std::move(body), std::move(ip)};
    httpserver::Context c(std::move(req), std::move(stop));
    router_->Serve(c);
    Reply r;
    r.status = c.Status();
    r.raw = c.AnswerState().body;
    r.headers = c.AnswerState().headers;
    if (auto& stream = c.AnswerState().stream) {
      struct Collect : httpserver::BodySink {
        bool Write(std::string_view chunk) override {
          out += chunk;
          return true;
        }
        std::string out;
      } sink;
      stream(sink);
      r.raw = std::move(sink.out);
      r.declaredLength = c.AnswerState().stream_length;
    }
    boost::system::error_code ec;
    r.body = boost::json::parse(r.raw, ec);
    return r;
  }

  std::string AccessToken(const std::string& userId, const std::string& familyId, const std::string& databaseId = "main") {
    models::AccessTokenMeta m;
    m.FamilyId = familyId;
    m.DatabaseId = databaseId;
    m.UserId = userId;
    auto t = program_.Tukan().CreateToken(models::ToJsonValue(m), std::chrono::hours(1));
    return *t;
  }
  httpserver::Header Bearer(const std::string& userId, const std::string& familyId) {
    return {"Authorization", "Bearer " + AccessToken(userId, familyId)};
  }

  // An active employee with a login and the SHA-256 of password (an administrator when asked);
  // returns its id.
  std::string Employee(const std::string& name, const std::string& login, const std::string& password,
                       bool admin = false) {
    auto id = db_.Scalar("select test_make_employee($1, $2, $3, $4::boolean)::text",
                         {name, login, global::GetSHA256(password), admin ? "true" : "false"});
    db_.Exec("select test_set_login($1::uuid, $2)", {id, login});
    return id;
  }
  std::string OpenFamily(const std::string& userId) {
    return db_.Scalar("select test_open_family($1::uuid)::text", {userId});
  }

  FakeProgram& Program() { return program_; }

private:
  TestDatabase& db_;
  FakeProgram program_;
  std::unique_ptr<httpserver::Router> router_;
};

// A suite's fixture: a fresh database for each test and the kit on it.
class CredentialsTest : public ::testing::Test {
protected:
  void Open(const std::string& suite, int maxConns = 4) {
    db_ = TestDatabase::Create(suite);
    kit_ = std::make_unique<CredentialsKit>(*db_, maxConns);
  }
  // The newest journal entry: the columns as text.
  Row LastEntry(const std::string& columns = "id_pers::text, action, description, successful::text") {
    return db_->Query("select " + columns + " from pjournal.user_activity_history order by id desc limit 1").at(0);
  }
  // Whether every row of the family in the table ("code_access_token", "code_access_media") is revoked.
  std::string Revoked(const std::string& table, const std::string& family) {
    return db_->Scalar("select bool_and(revoked)::text from " + table + " where family_id = $1::uuid", {family});
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CredentialsKit> kit_;
};

}  // namespace tarvik::testing
