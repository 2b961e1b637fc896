// The pipeline every request passes, served through the router as the engine would.
#include "internal/server/setup_router.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkg/global/text.h"
#include "pkg/httpserver/context.h"
#include "tests/pkg/logging/recording_hook.h"
#include "tests/support/fake_program.h"

namespace tarvik::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Takes the first header with exactly this spelling. A missing header and an empty one both give
// "", so a check against "" cannot tell them apart. The const_cast is there only to reach
// AnswerState; nothing is changed.
std::string HeaderOf(const httpserver::Context& c, std::string_view name) {
  for (const auto& h : const_cast<httpserver::Context&>(c).AnswerState().headers) {
    if (h.first == name) return h.second;
  }
  return "";
}

// Sends requests straight into the router, with no socket, and hands back the finished context for
// inspection. A test adjusts the config where needed, calls Build once for a router and then calls
// Serve as often as it likes.
class Pipeline : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tarvik-pipeline-" + global::RandomString(8));
    std::filesystem::create_directories(dir_ / "overrides" / "main");
    // The directory under overrides bears the database's name. The robots.txt next to the icon is
    // a decoy: it exists there but must not be served.
    std::ofstream(dir_ / "overrides" / "main" / "favicon.ico") << "override-icon";
    std::ofstream(dir_ / "overrides" / "main" / "robots.txt") << "not an icon";
    config_ = std::make_shared<settings::Config>("tarvik-server", dir_.string(), dir_.string(), "");
    config_->Opts().Database = "main";
    config_->Opts().Paths.OverridesDir = (dir_ / "overrides").string();
    config_->Opts().HTTP.AccessLog.Enabled = true;
    config_->Opts().HTTP.AccessLog.Path = (dir_ / "access.log").string();
    program_ = std::make_unique<testing::FakeProgram>(config_, false);
    errors_ = std::make_shared<logging::Logger>(false);
    // The hook keeps the logged errors in memory, where the panic test reads them.
    errors_->AddHook(hook_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The access log's writer is made here from the current options, so changes to those must come
  // before this call. The two extra routes are added after SetupRouter and serve as a handler that
  // throws and a JSON answer long enough to compress.
  void Build(bool swaggerDisabled = false) {
    RouterParts parts;
    parts.accessLog = std::make_shared<filelogger::Writer>(config_->Opts().HTTP.AccessLog);
    parts.errorLog = errors_;
    parts.swaggerDisabled = swaggerDisabled;
    ASSERT_TRUE(SetupRouter(*router_, *program_, parts));
    router_->GET("/boom", httpserver::Named("boom", [](httpserver::Context&) { throw std::runtime_error("kaboom"); }));
    router_->GET("/api/v2/json", httpserver::Named("json", [](httpserver::Context& c) {
      c.Data(200, "application/json", std::string(2000, 'x'));
    }));
  }

  std::unique_ptr<httpserver::Context> Serve(const std::string& method, const std::string& target,
                                             std::vector<httpserver::Header> headers = {}) {
    httpserver::Request req;
    req.method = method;
    req.target = target;
    req.headers = std::move(headers);
    req.headers.emplace_back("Host", "localhost:3001");
    req.remote_ip = "127.0.0.1";
    auto c = std::make_unique<httpserver::Context>(req, std::stop_token{});
    router_->Serve(*c);
    return c;
  }

  std::filesystem::path dir_;
  std::shared_ptr<settings::Config> config_;
  std::unique_ptr<testing::FakeProgram> program_;
  std::shared_ptr<logging::Logger> errors_;
  std::shared_ptr<tarvik::testing::RecordingHook> hook_ = std::make_shared<tarvik::testing::RecordingHook>();
  std::unique_ptr<httpserver::Router> router_ = std::make_unique<httpserver::Router>();
};

TEST_F(Pipeline, ClientFilesCacheAndFallback) {
  Build();
  auto root = Serve("GET", "/");
  EXPECT_EQ(root->Status(), 200);
  EXPECT_EQ(HeaderOf(*root, "Cache-Control"), "max-age=300");
  EXPECT_THAT(root->AnswerState().body, HasSubstr("<!doctype html>"));

  auto js = Serve("GET", "/js/app.js");
  EXPECT_EQ(HeaderOf(*js, "Content-Type"), "text/javascript; charset=utf-8");
  // The address of a directory is redirected rather than answered with the client page.
  EXPECT_EQ(Serve("GET", "/js")->Status(), 301);

  // Paths that match nothing get the client page with status 200, even under /api and for POST.
  // Unlike the root they carry no Cache-Control.
  for (auto [method, path] : {std::pair{"GET", "/orders/42"}, {"GET", "/api/v2/no-such-route"}, {"POST", "/nowhere"}}) {
    auto c = Serve(method, path);
    EXPECT_EQ(c->Status(), 200) << path;
    EXPECT_EQ(HeaderOf(*c, "Cache-Control"), "") << path;
    EXPECT_THAT(c->AnswerState().body, HasSubstr("<!doctype html>")) << path;
  }
}

TEST_F(Pipeline, OverrideIconsOnlyForTheirDatabaseAndOnlyTheSeven) {
  Build();
  auto icon = Serve("GET", "/favicon.ico");
  EXPECT_EQ(icon->AnswerState().body, "override-icon");
  EXPECT_EQ(HeaderOf(*icon, "Cache-Control"), "");

  // The router is not built again: the database's name is read for each request, so the change
  // shows at once. The built-in icon is cacheable for 300 seconds, the override is not marked so.
  config_->Opts().Database = "other";
  auto embedded = Serve("GET", "/favicon.ico");
  EXPECT_NE(embedded->AnswerState().body, "override-icon");
  EXPECT_EQ(HeaderOf(*embedded, "Cache-Control"), "max-age=300");

  config_->Opts().Database = "main";
  EXPECT_NE(Serve("GET", "/robots.txt")->AnswerState().body, "not an icon");
  // Joined to the overrides directory, this name leads back to the real overrides/main, where the
  // icon does exist. It still must not be served, as a database name may not walk through
  // directories.
  config_->Opts().Database = "../overrides/main";
  EXPECT_NE(Serve("GET", "/favicon.ico")->AnswerState().body, "override-icon");
}

TEST_F(Pipeline, RequestIdSecureHeadersAndHealth) {
  Build();
  // An id sent by the caller is returned as it is, although abc-123 is no UUID; one is generated
  // only when the header is missing.
  auto sent = Serve("GET", "/health", {{"X-Tarvik-Request-Id", "abc-123"}});
  EXPECT_EQ(sent->Status(), 204);
  EXPECT_EQ(HeaderOf(*sent, "X-Tarvik-Request-Id"), "abc-123");
  EXPECT_EQ(HeaderOf(*sent, "X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(HeaderOf(*sent, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(HeaderOf(*sent, "X-XSS-Protection"), "1; mode=block");

  auto fresh = Serve("GET", "/health");
  std::string id = HeaderOf(*fresh, "X-Tarvik-Request-Id");
  EXPECT_TRUE(global::IsValidUUID(id)) << id;
  EXPECT_EQ(fresh->Header("X-Tarvik-Request-Id"), id);  // handlers see it as a request header
}

TEST_F(Pipeline, GzipForJsonNotForDownloads) {
  Build();
  auto json = Serve("GET", "/api/v2/json", {{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(HeaderOf(*json, "Content-Encoding"), "gzip");
  // The route answers 2000 equal characters, which gzip shrinks far below 200 bytes, so a body
  // left uncompressed under a gzip header would fail here.
  EXPECT_LT(json->AnswerState().body.size(), 200u);
  auto plain = Serve("GET", "/api/v2/json");
  EXPECT_EQ(HeaderOf(*plain, "Content-Encoding"), "");
}

TEST_F(Pipeline, PanicIsLoggedWithoutCredentialsAndAnswered500) {
  Build();
  auto c = Serve("GET", "/boom", {{"Authorization", "Bearer secret-token"}, {"Cookie", "refresh_token=r"}});
  EXPECT_EQ(c->Status(), 500);
  EXPECT_EQ(c->AnswerState().body, "");
  // Headers set before the handler ran survive the exception; only the body is empty.
  EXPECT_EQ(HeaderOf(*c, "X-Frame-Options"), "SAMEORIGIN");
  // Has to be fatal, because the next line reads the first entry.
  ASSERT_EQ(hook_->entries.size(), 1u);
  const std::string& text = hook_->entries[0].message;
  EXPECT_TRUE(text.starts_with("Panic recovered:\n")) << text;
  EXPECT_THAT(text, HasSubstr("GET /boom HTTP/1.1"));
  EXPECT_THAT(text, HasSubstr("Host: localhost:3001"));
  EXPECT_THAT(text, HasSubstr("kaboom"));
  // The logged request keeps ordinary headers such as Host, but neither the bearer token nor the
  // cookie's name may appear in it.
  EXPECT_THAT(text, Not(HasSubstr("secret-token")));
  EXPECT_THAT(text, Not(HasSubstr("refresh_token")));
}

TEST_F(Pipeline, AccessLogLinePerRequest) {
  Build();
  Serve("GET", "/health");
  Serve("GET", "/orders/42?x=1");
  // The log is read right after the requests while its writer may still be open, so a line has to
  // reach the file by the time Serve returns.
  std::ifstream in(dir_ / "access.log");
  std::string line1, line2;
  std::getline(in, line1);
  std::getline(in, line2);
  // The columns are time, status, duration, address, method and quoted target. The duration's unit
  // may be any that ends in s, since the time taken varies from run to run.
  EXPECT_THAT(line1, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\| 204 \\| +[0-9.]+[^ |]*s \\|       127.0.0.1 \\| GET      \"/health\""));
  EXPECT_THAT(line2, HasSubstr("| 200 |"));
  EXPECT_THAT(line2, HasSubstr("\"/orders/42?x=1\""));
}

TEST_F(Pipeline, AccessLogDisabledWritesNothing) {
  // Set before Build, which hands the options to the writer. The file must not even be created.
  config_->Opts().HTTP.AccessLog.Enabled = false;
  Build();
  Serve("GET", "/health");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "access.log"));
}

TEST_F(Pipeline, SwaggerPagesAndTheirSwitch) {
  Build();
  auto page = Serve("GET", "/swagger/v2/index.html");
  EXPECT_EQ(page->Status(), 200);
  EXPECT_THAT(page->AnswerState().body, HasSubstr("Tarvik ERP API"));
  auto doc = Serve("GET", "/swagger/v3/doc.json");
  EXPECT_THAT(doc->AnswerState().body, HasSubstr("\"/registry/{classId}/presets\""));

  // The routes are registered anew, so a fresh router is needed. With the switch on, the pages
  // answer an empty 404 instead of falling back to the client page as other unknown paths do.
  router_ = std::make_unique<httpserver::Router>();
  Build(true);
  auto off = Serve("GET", "/swagger/v2/index.html");
  EXPECT_EQ(off->Status(), 404);
  EXPECT_EQ(off->AnswerState().body, "");
}

}  // namespace
}  // namespace tarvik::server
