/*
 * Runs the router without sockets: a request is built in memory, handed to Serve, and the status,
 * headers and body it left in the Context are checked. Small named handlers write what they saw
 * into the body or into a local trace vector, so a test can tell which route ran and in what
 * order. Bodies given as streams are not run by Serve, so the test that needs one calls the stored
 * writer itself. The last test skips the router and reads and fills a Context directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/fiber/work.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"

namespace tarvik::httpserver {
namespace {

// The default stop token has no stop source behind it, so these requests can never be cancelled.
Context MakeContext(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return Context(std::move(r), std::stop_token{});
}

// A handler that answers with its own name and the parameters it saw.
Handler Answering(std::string name, std::vector<std::string> params = {}) {
  // Name and parameters are captured by value because the handler outlives this call. With name
  // "links" and parameters id and link, the body becomes "links id=42 link=flow".
  return Named(name, [name, params](Context& c) {
    std::string body = name;
    for (const auto& p : params) body += " " + p + "=" + c.Param(p);
    c.String(200, body);
  });
}

struct Match {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

// Registration order must not decide the winner: /files/special is added after the catch-all that
// also covers it and still gets its own request.
TEST(Router, MatchesStaticBeforeParamBeforeCatchAll) {
  Router r;
  r.GET("/docs/new", Answering("static"));
  r.GET("/docs/:id", Answering("param", {"id"}));
  r.GET("/docs/:id/links/:link", Answering("links", {"id", "link"}));
  r.GET("/files/*path", Answering("catchall", {"path"}));
  r.GET("/files/special", Answering("special"));
  r.POST("/docs/:id", Answering("post", {"id"}));
  r.GET("/", Answering("root"));

  // An encoded slash does not split a segment, so a%20b%2Fc reaches id whole. A catch-all value
  // keeps its leading slash, which is why /files/ yields "/". Redirects are 301 for GET but 307
  // for POST, since 307 obliges the client to repeat the method and body. A known path with an
  // unregistered method gives 404, not 405.
  const std::vector<Match> cases = {
      {"GET", "/docs/new", 200, "static"},
      {"GET", "/docs/42", 200, "param id=42"},
      {"GET", "/docs/a%20b%2Fc", 200, "param id=a b/c"},  // parameters are decoded
      {"GET", "/docs/42/links/flow?x=1", 200, "links id=42 link=flow"},
      {"POST", "/docs/7", 200, "post id=7"},
      {"GET", "/files/special", 200, "special"},
      {"GET", "/files/a/b%2Bc.txt", 200, "catchall path=/a/b+c.txt"},
      {"GET", "/files/", 200, "catchall path=/"},
      {"GET", "/", 200, "root"},
      {"GET", "/docs/42/", 301, ""},   // trailing slash: redirect to the route
      {"POST", "/docs/7/", 307, ""},
      {"GET", "/files", 301, ""},      // the catch-all's folder
      {"GET", "/docs", 404, "404 page not found"},
      {"PUT", "/docs/1", 404, "404 page not found"},
      {"GET", "/docs/%zz", 400, "400 bad request"},
  };
  for (const auto& m : cases) {
    Context c = MakeContext(m.method, m.target);
    r.Serve(c);
    EXPECT_EQ(c.Status(), m.status) << m.method << " " << m.target;
    EXPECT_EQ(c.AnswerState().body, m.body) << m.method << " " << m.target;
  }
  // The redirect has to carry the query along while dropping the slash. The check takes the target
  // from the first header, so a header added before it would break this line.
  Context redirect = MakeContext("GET", "/docs/42/?q=1");
  r.Serve(redirect);
  EXPECT_EQ(redirect.AnswerState().headers.at(0).second, "/docs/42?q=1");
}

TEST(Router, ListsRoutesWithFullPathsAndHandlerNames) {
  Router r;
  r.Use(Named("log", [](Context& c) { c.Next(); }));
  auto api = r.Group("/api/v2");
  // Group handlers are listed after the engine's and before the route's own, giving log, nocache,
  // auth, GetDocument for the first route.
  auto docs = api.Group("/documents", {Named("nocache", [](Context&) {}), Named("auth", [](Context&) {})});
  docs.GET("/:idDoc", Answering("GetDocument"));
  // An empty path registers the group's prefix itself, with no slash added: /api/v2/documents.
  docs.POST("", Answering("Create"));
  r.GET("/health", Answering("health"));

  // Stops the test on a wrong count, because the checks below index into the list.
  ASSERT_EQ(r.Routes().size(), 3u);
  EXPECT_EQ(r.Routes()[0].method, "GET");
  EXPECT_EQ(r.Routes()[0].path, "/api/v2/documents/:idDoc");
  EXPECT_EQ(r.Routes()[0].handlers, (std::vector<std::string>{"log", "nocache", "auth", "GetDocument"}));
  EXPECT_EQ(r.Routes()[1].path, "/api/v2/documents");
  EXPECT_EQ(r.Routes()[2].handlers, (std::vector<std::string>{"log", "health"}));

  Context c = MakeContext("GET", "/api/v2/documents/5");
  r.Serve(c);
  // FullPath gives the registered pattern, not the requested path with its 5.
  EXPECT_EQ(c.FullPath(), "/api/v2/documents/:idDoc");
}

TEST(Router, MiddlewaresRunInOrderAroundTheHandlerAndAbortStopsTheRest) {
  Router r;
  std::vector<std::string> trace;
  // Each middleware holds the shared trace by reference and its own name by value, as the name
  // parameter is gone when the request runs.
  auto mw = [&trace](std::string name) {
    return Named(name, [&trace, name](Context& c) {
      trace.push_back(name + " in");
      c.Next();
      trace.push_back(name + " out");
    });
  };
  r.Use(mw("engine"));
  auto g = r.Group("/g", {mw("group")});
  g.GET("/ok", mw("route"), Named("handler", [&](Context& c) { trace.push_back("handler"); c.WriteStatus(204); }));
  // The first handler aborts without calling Next, so "never" would show up in the trace if the
  // chain went on regardless.
  g.GET("/stop",
        Named("refuse", [&](Context& c) { trace.push_back("refuse"); c.AbortWithStatus(401); }),
        Named("handler", [&](Context&) { trace.push_back("never"); }));

  Context ok = MakeContext("GET", "/g/ok");
  r.Serve(ok);
  EXPECT_EQ(trace, (std::vector<std::string>{"engine in", "group in", "route in", "handler", "route out", "group out",
                                             "engine out"}));
  EXPECT_EQ(ok.Status(), 204);

  // The handlers keep writing to the same vector, so it is emptied between the two requests.
  trace.clear();
  Context stop = MakeContext("GET", "/g/stop");
  r.Serve(stop);
  // Abort stops what has not started yet; the engine and group middlewares are already inside
  // Next, which returns to them, so both still record their "out".
  EXPECT_EQ(trace, (std::vector<std::string>{"engine in", "group in", "refuse", "group out", "engine out"}));
  EXPECT_TRUE(stop.IsAborted());
  EXPECT_EQ(stop.Status(), 401);
}

TEST(Router, UnmatchedRequestsRunTheNoRouteChainAfterTheEngineMiddlewares) {
  Router r;
  std::vector<std::string> trace;
  r.Use(Named("engine", [&](Context& c) { trace.push_back("engine"); c.Next(); }));
  r.GET("/known", Answering("known"));
  r.NoRoute(Named("spa", [&](Context& c) { trace.push_back("spa"); c.Data(200, "text/html", "index"); }));

  // The engine middleware has to run for unmatched paths too, ahead of the no-route handler,
  // whether or not they look like API paths.
  for (const char* target : {"/orders/42", "/api/v2/no-such-route"}) {
    trace.clear();
    Context c = MakeContext("GET", target);
    r.Serve(c);
    EXPECT_EQ(c.Status(), 200);
    EXPECT_EQ(c.AnswerState().body, "index");
    EXPECT_EQ(trace, (std::vector<std::string>{"engine", "spa"}));
  }
  Context post = MakeContext("POST", "/known");  // a method without the route is no route either
  r.Serve(post);
  EXPECT_EQ(post.AnswerState().body, "index");
}

// Each request is a work of its own, which its middlewares, its handler and its streamed body
// share, and which ends with it.
TEST(Router, EachRequestIsAWorkOfItsOwn) {
  struct Count {
    int n = 0;
  };
  std::vector<int> seen;
  Router r;
  // Takes the request's counter from 0 to 1, so the handler sees 2 and the stream 3.
  r.Use(Named("count", [&](Context& c) {
    ++fiber::CurrentWork()->Local<Count>().n;
    c.Next();
  }));
  r.GET("/x", [&](Context& c) {
    seen.push_back(++fiber::CurrentWork()->Local<Count>().n);
    c.Stream(200, "text/plain", [&](BodySink&) { seen.push_back(++fiber::CurrentWork()->Local<Count>().n); });
  });
  for (int i = 0; i < 2; ++i) {
    Context c = MakeContext("GET", "/x");
    r.Serve(c);
    // No work is current once Serve has returned, yet the stream called below must find the same
    // counter again: the stored stream brings its request's work back with it.
    EXPECT_EQ(fiber::CurrentWork(), nullptr);
    struct Discard : BodySink {
      bool Write(std::string_view) override { return true; }
    } sink;
    c.AnswerState().stream(sink);
  }
  // The second request starts from zero again. A counter shared between requests would have given
  // 2, 3, 5, 6.
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 2, 3}));
}

// Two parameter names at the same position conflict, and a catch-all must be the last segment.
// Going deeper below a parameter is fine when it keeps its name.
TEST(Router, RefusesConflictingRegistrations) {
  Router r;
  r.GET("/a/:id", Answering("a"));
  EXPECT_THROW(r.GET("/a/:other", Answering("b")), std::logic_error);
  EXPECT_THROW(r.GET("/b/*rest/more", Answering("c")), std::logic_error);
  EXPECT_NO_THROW(r.GET("/a/:id/x", Answering("d")));
}

TEST(Context, ReadsQueryHeadersCookiesAndKeys) {
  Request req;
  req.method = "GET";
  req.target = "/x?a=1&b=two+words&a=%33&empty=";
  req.headers = {{"Content-Type", "application/json"}, {"Cookie", "refresh_token=abc; media_session=\"m 1\""}};
  Context c(std::move(req), std::stop_token{});
  EXPECT_EQ(c.Query("a"), "1");
  // Repeated keys keep their order, and %33 decodes to "3". Query above returns the first value.
  EXPECT_EQ(c.QueryAll("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(c.Query("b"), "two words");
  // A key present without a value is distinct from a missing one.
  EXPECT_EQ(c.QueryValue("empty"), std::optional<std::string>(""));
  EXPECT_EQ(c.QueryValue("missing"), std::nullopt);
  EXPECT_EQ(c.Header("content-type"), "application/json");
  EXPECT_EQ(c.Cookie("refresh_token"), std::optional<std::string>("abc"));
  EXPECT_EQ(c.Cookie("media_session"), std::optional<std::string>("m 1"));
  EXPECT_EQ(c.Cookie("zarvo_session_id"), std::nullopt);

  c.Set(keys::kUserId, std::string("u1"));
  c.Set(keys::kIsAdmin, true);
  ASSERT_NE(c.GetAs<std::string>(keys::kUserId), nullptr);
  EXPECT_EQ(*c.GetAs<std::string>(keys::kUserId), "u1");
  EXPECT_EQ(c.GetAs<int>(keys::kIsAdmin), nullptr);  // another type reads as absent
  // A slot is looked up by its type alone, with no key.
  struct Info { std::string ip; };
  c.SetSlot(Info{"1.2.3.4"});
  ASSERT_NE(c.Slot<Info>(), nullptr);
  EXPECT_EQ(c.Slot<Info>()->ip, "1.2.3.4");

  c.SetCookie({.name = "refresh_token", .value = "t", .path = "/", .domain = "", .max_age = 60, .secure = true, .http_only = true, .same_site = "Lax"});
  // The whole string is compared, so attribute order counts. The empty domain leaves no Domain
  // attribute.
  EXPECT_EQ(c.AnswerState().headers.back().second, "refresh_token=t; Path=/; Max-Age=60; HttpOnly; Secure; SameSite=Lax");
}

}  // namespace
}  // namespace tarvik::httpserver
