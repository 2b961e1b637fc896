/*
 * Feeds one mixed list of routes to Describe for two API instances and parses the JSON text it
 * returns. Each instance must keep just the routes under its own base path and write them in
 * Swagger form.
 */
#include "cmd/server/docs/docs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace tarvik::docs {
namespace {

namespace json = boost::json;

TEST(Describe, ListsTheOperationsOfItsInstance) {
  std::vector<Operation> ops = {
      {"GET", "/api/v2/documents/:idDoc", "GetDocument", "", true},
      {"GET", "/api/v2/documents/:idDoc/links/:link", "GetDocument", "", true},
      {"POST", "/api/v2/auth/login", "Login", "Вход", false},
      {"GET", "/api/v3/documents/:idDoc", "GetDocument", "", true},
      {"GET", "/health", "Health", "", false},
  };
  json::value doc = json::parse(Describe(V2(), ops));
  EXPECT_EQ(doc.at("swagger"), "2.0");
  EXPECT_EQ(doc.at("basePath"), "/api/v2");
  EXPECT_EQ(doc.at("info").at("version"), "2.3.5");
  EXPECT_EQ(doc.at("info").at("title"), "Tarvik ERP API");
  EXPECT_EQ(doc.at("securityDefinitions").at("ApiKeyAuth").at("name"), "X-Token");
  const auto& paths = doc.at("paths").as_object();
  EXPECT_EQ(paths.size(), 3u);  // v3 and /health are not part of v2
  // The base path is cut off and each ":name" segment becomes "{name}", so
  // "/api/v2/documents/:idDoc/links/:link" is found here. The lookup throws if that key is absent.
  const auto& links = paths.at("/documents/{idDoc}/links/{link}").at("get");
  EXPECT_EQ(links.at("parameters").as_array().size(), 2u);
  EXPECT_EQ(links.at("security").as_array().size(), 1u);
  const auto& login = paths.at("/auth/login").at("post");
  EXPECT_EQ(login.at("summary"), "Вход");
  // Login has false as its last field, and the key must then be absent, not an empty list.
  EXPECT_FALSE(login.as_object().contains("security"));

  json::value v3 = json::parse(Describe(V3(), ops));
  EXPECT_EQ(v3.at("info").at("version"), "3.0.5");
  EXPECT_EQ(v3.at("paths").as_object().size(), 1u);
  EXPECT_EQ(Find("v4"), nullptr);
}

}  // namespace
}  // namespace tarvik::docs
