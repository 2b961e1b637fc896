#pragma once
// Both API route tables with the real middlewares on a fresh test database, driven request by
// request through the router, with helpers to read the envelope and the Set-Cookie lines.

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_database.h"

namespace tarvik::testing {

struct Reply {
  int status = 0;
  boost::json::value body;
  std::vector<std::string> setCookies;

  int64_t Code() const;
  std::string Msg() const;
  std::vector<std::string> Errors() const;
  std::string AccessToken() const;  // result.accessToken
  // The whole Set-Cookie line of the cookie with that name (and path, when given); "" if none.
  std::string CookieLine(const std::string& name, const std::string& path = "") const;
  std::string CookieValue(const std::string& name) const;
};

struct Call {
  Call(std::string method, std::string target, std::string body = {}, std::string bearer = {}, std::string cookies = {},
       std::string ip = "10.1.2.3", bool tls = false)
      : method(std::move(method)),
        target(std::move(target)),
        body(std::move(body)),
        bearer(std::move(bearer)),
        cookies(std::move(cookies)),
        ip(std::move(ip)),
        tls(tls) {}
  std::string method;
  std::string target;
  std::string body;
  std::string bearer;   // sent as "Authorization: Bearer ..."
  std::string cookies;  // the "Cookie" header
  std::string ip;
  bool tls;
};

struct Employee {
  std::string id;
  std::string login;
  std::string hash;  // the SHA-256 the client sends
};

class AuthRoutes : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // Rebuilds the routes, e.g. after a change of the configuration (factories read it once).
  void Mount();
  Reply Send(const Call& call);
  // A password login on the version's route.
  Reply PasswordLogin(const Employee& e, const std::string& version = "v2");
  static Employee MakeEmployee(const std::string& name, bool admin = false, const std::string& messenger = "");

  static std::string Sha(const std::string& s);

  static std::unique_ptr<TestDatabase> db_;
  static std::shared_ptr<settings::Config> config_;
  std::unique_ptr<FakeProgram> program_;
  std::unique_ptr<httpserver::Router> router_;
};

}  // namespace tarvik::testing
