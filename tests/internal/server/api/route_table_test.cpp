// Both route tables, listed from the router, against the tables the API documents: a missing,
// extra or re-chained route fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/server/api/pending/pending.h"
#include "internal/server/api/v2/routes.h"
#include "internal/server/api/v3/routes.h"
#include "pkg/httpserver/context.h"
#include "tests/internal/server/api/route_table_expected.h"
#include "tests/support/fake_program.h"

namespace tarvik::api {
namespace {

// Puts one space between parts and none at the ends, matching the way chains are written in the
// expected table.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Flattens the groups into sorted lines of the same form that Registered produces, so the two
// vectors can be compared directly.
std::vector<std::string> Expected(const std::string& base, bool v3) {
  std::vector<std::string> lines;
  for (const auto& g : testing::ExpectedTable(v3)) {
    for (const auto& r : g.routes) {
      std::string chain = std::string(g.chain);
      // Without this check a group with an empty chain, such as /files, would yield two spaces
      // after the bar and match nothing.
      if (!chain.empty()) chain += ' ';
      chain += r[2];
      lines.push_back(std::string(r[0]) + " " + base + g.prefix + r[1] + " | " + chain);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Registered(const httpserver::Router& router, const std::string& base) {
  std::vector<std::string> lines;
  for (const auto& r : router.Routes()) {
    // The added slash keeps a base such as "/api/v2" from also accepting "/api/v20".
    if (!r.path.starts_with(base + "/")) continue;
    lines.push_back(r.method + " " + r.path + " | " + Join(r.handlers));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class RouteTables : public ::testing::Test {
protected:
  // Both versions go into one router, so each test picks its own routes by base path.
  void SetUp() override {
    auto v2 = router_.Group("/api/v2");
    v2::RegisterRoutes(program_, v2);
    auto v3 = router_.Group("/api/v3");
    v3::RegisterRoutes(program_, v3);
  }
  // Declared before router_ and so destroyed after it, which keeps the program alive as long as
  // the routes registered with it.
  tarvik::testing::FakeProgram program_{std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", ""), false};
  httpserver::Router router_;
};

TEST_F(RouteTables, Version2MatchesTheDocumentedTable) {
  auto want = Expected("/api/v2", false);
  auto got = Registered(router_, "/api/v2");
  EXPECT_EQ(got, want);
  // The fixed count catches a route dropped from the table and the router together, which the
  // comparison alone would let pass.
  EXPECT_EQ(got.size(), 149u);
}

TEST_F(RouteTables, Version3AddsPresetsClassFavouritesAndTwoSelectionLists) {
  auto want = Expected("/api/v3", true);
  auto got = Registered(router_, "/api/v3");
  EXPECT_EQ(got, want);
  // 149 + 7 + 2 + 2 = 160.
  EXPECT_EQ(got.size(), 149u + 7 + 2 + 2);  // presets, class favourites, two selection lists
  auto has = [&](const std::string& line) { return std::find(got.begin(), got.end(), line) != got.end(); };
  EXPECT_TRUE(has("POST /api/v3/registry/:classId/presets/:presetId/set-default | NoCache RequiresAuth NoMaint registry.SetDefaultPreset"));
  EXPECT_FALSE(has("GET /api/v3/registry/:classId/presets/:presetId/set-default | NoCache RequiresAuth NoMaint registry.SetDefaultPreset"));
}

TEST_F(RouteTables, AnOperationNotServedSaysItIsNotAvailable) {
  // Every route of the tables is served; a factory named in the pending list answers this way.
  httpserver::Request req;
  req.method = "POST";
  req.target = "/x";
  httpserver::Context c(req, {});
  // Calls the handler directly, without the router. The refusal shows in the body's code 4000,
  // while the HTTP status stays 200.
  api::NotAvailable("GetTable").fn(c);
  EXPECT_EQ(c.Status(), 200);
  EXPECT_EQ(c.AnswerState().body, R"({"code":4000,"msg":"Операция пока недоступна на этом сервере","errors":["GetTable"]})");
}

TEST_F(RouteTables, NoCacheHeadersOnEveryGroupButFiles) {
  auto get = [&](const std::string& target) {
    httpserver::Request req;
    req.method = "GET";
    req.target = target;
    // Sent so the test can see whether serving removes it from the request.
    req.headers = {{"If-None-Match", "\"etag\""}};
    auto c = std::make_unique<httpserver::Context>(req, std::stop_token{});
    router_.Serve(*c);
    return c;
  };
  // Returns the first header of that name, or an empty string when there is none.
  auto header = [](httpserver::Context& c, std::string_view name) {
    for (const auto& h : c.AnswerState().headers)
      if (h.first == name) return h.second;
    return std::string();
  };
  auto tasks = get("/api/v2/tasks");
  // The request carries no credentials, yet the headers are expected, because NoCache is first in
  // the chain.
  EXPECT_EQ(header(*tasks, "Cache-Control"), "no-cache, no-store, no-transform, must-revalidate, private, max-age=0");
  EXPECT_EQ(header(*tasks, "Pragma"), "no-cache");
  EXPECT_EQ(header(*tasks, "X-Accel-Expires"), "0");
  EXPECT_EQ(header(*tasks, "Expires"), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(tasks->Header("If-None-Match"), "");
  auto file = get("/api/v3/files/download/abc");
  // Empty here means the header was not set, as /files has no NoCache.
  EXPECT_EQ(header(*file, "Cache-Control"), "");
}

}  // namespace
}  // namespace tarvik::api
