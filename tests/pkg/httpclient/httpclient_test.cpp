// The outbound client against stand-ins on 127.0.0.1: certificates, time-outs, redirects,
// proxies (given and from the environment), cancellation and what error texts may hold.
#include "pkg/httpclient/httpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "pkg/httpserver/context.h"
#include "tests/support/fake_http.h"

namespace tarvik::httpclient {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeProxy;
using testing::ScriptedService;

class HttpClient : public ::testing::Test {
protected:
  // The machine's proxy settings must not reach these requests.
  void SetUp() override { testing::ClearProxyEnvironment(); }
  // A test may set http_proxy for the whole process; left in place, it would send the requests of
  // later code through a proxy that is gone.
  void TearDown() override { testing::ClearProxyEnvironment(); }

  // For options that New accepts, as the result is dereferenced here. Tests of refused options
  // call Client::New themselves.
  static Client Make(Options o = {}) {
    auto c = Client::New(std::move(o));
    EXPECT_TRUE(c) << (c ? "" : c.error().Message());
    return *c;
  }
};

// A status such as 503 is an answer like any other: the call fails when no answer could be had,
// not when the server reports an error.
TEST_F(HttpClient, GetsTheAnswerWhateverItsStatusWithTheHeadersGiven) {
  ScriptedService svc;
  svc.Set("/x", {503, R"({"detail":"busy"})"});
  auto r = Make().Get(svc.Base() + "/x?a=1", {{"Accept", "application/json"}, {"Authorization", "Token T"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, R"({"detail":"busy"})");
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/x?a=1");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Token T");
}

TEST_F(HttpClient, AnyMethodWithOrWithoutABody) {
  ScriptedService svc;
  svc.Set("/m", {201, "made"});
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  // PATCH has a body of no bytes and DELETE has no body at all; GET comes both with and without
  // one, since the method does not decide whether a body is sent.
  const Case cases[] = {{"POST", R"({"a":1})"}, {"PUT", "x"}, {"PATCH", ""}, {"DELETE", std::nullopt},
                        {"GET", std::nullopt}, {"POST", std::nullopt}, {"GET", "q"}};
  // One client makes all the requests, so a method or body left over from one would show in the
  // next.
  const Client client = Make({.maxConnectionAge = 30s});
  for (const auto& c : cases) {
    auto r = client.Do(c.method, svc.Base() + "/m", {{"Content-Type", "application/json"}}, c.body);
    ASSERT_TRUE(r) << c.method << " " << r.error().Message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "made");
    const auto seen = svc.Requests().back();
    EXPECT_EQ(seen.method, c.method);
    // The service sees no difference between an absent body and an empty one, so both are compared
    // with the empty text.
    EXPECT_EQ(seen.body, c.body.value_or("")) << c.method;
  }
  // The method is written into the request line, where a space or line break would change the
  // meaning of what follows.
  for (const char* bad : {"", "GET X", "PO\r\nST"}) EXPECT_FALSE(client.Do(bad, svc.Base() + "/m", {}, std::nullopt)) << bad;
}

TEST_F(HttpClient, ASelfSignedCertificateIsRefused) {
  testing::TestCertificate cert;
  // The client is not told of this certificate, so the handshake fails and the service sees no
  // request.
  ScriptedService svc(&cert);
  auto r = Make().Get("https://127.0.0.1:" + std::to_string(svc.Port()) + "/x", {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("certificate"));
  EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(HttpClient, TheWholeExchangeIsBoundedAndCanBeCancelled) {
  ScriptedService svc;
  // The answer takes 5 s, so ending within 3 s shows that the 200 ms limit ended the call and not
  // the answer.
  svc.Set("/slow", {200, "{}", 5s});
  Options o;
  o.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto r = Make(o).Get(svc.Base() + "/slow", {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("Timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  std::stop_source stop;
  // Get blocks this thread, so the stop has to come from another one, after the request has had
  // time to start.
  std::thread cancel([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  r = Make().Get(svc.Base() + "/slow", {}, stop.get_token());
  // The join comes before the assertion: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  cancel.join();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("cancelled"));
}

TEST_F(HttpClient, RedirectsKeepCredentialsForTheOriginalHost) {
  ScriptedService target, origin;
  origin.Set("/start", {302, "", 0ms, {{"Location", "http://localhost:" + std::to_string(target.Port()) + "/end"}}});
  target.Set("/end", {200, R"({"ok":true})"});
  Options o;
  // Both basic credentials and an Authorization header are given: the header wins at the origin,
  // and neither follows to the other host.
  o.basicAuth = {"user", "pw"};
  auto r = Make(o).Get(origin.Base() + "/start", {{"Authorization", "Token T"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, R"({"ok":true})");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].Header("Authorization"), "Token T");
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_FALSE(target.Requests()[0].Has("Authorization"));

  // A file address is refused both as the target of a redirect and when asked for directly.
  origin.Set("/file", {302, "", 0ms, {{"Location", "file:///etc/passwd"}}});
  EXPECT_FALSE(Make().Get(origin.Base() + "/file", {}));
  EXPECT_FALSE(Make().Get("file:///etc/passwd", {}));
  origin.Set("/loop", {302, "", 0ms, {{"Location", "/loop"}}});
  auto loop = Make().Get(origin.Base() + "/loop", {});
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error().Message(), HasSubstr("redirect"));
  // /start and /file count for one request each, /loop for eleven.
  EXPECT_EQ(origin.Requests().size(), 1u + 1u + 11u);  // the first and ten redirects more
}

TEST_F(HttpClient, AGivenProxyGetsTheRequestsWithItsCredentials) {
  FakeProxy proxy(R"({"via":"proxy"})");
  Options o;
  o.proxy = ProxyOptions{"http://127.0.0.1:" + std::to_string(proxy.Port()), {"L", "W"}};
  // Nothing has to listen on port 9: the proxy answers the plain request itself.
  auto r = Make(o).Get("http://127.0.0.1:9/api/v1/banks", {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, R"({"via":"proxy"})");
  auto https = Make(o).Get("https://127.0.0.1:9/api/v1/banks", {});
  EXPECT_FALSE(https);  // the tunnel is refused
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // A plain request goes to the proxy with the full address in its first line, while https asks
  // for a tunnel with CONNECT. Both carry the proxy's credentials, "L:W" in Base64.
  EXPECT_EQ(seen[0].requestLine, "GET http://127.0.0.1:9/api/v1/banks HTTP/1.1");
  EXPECT_EQ(seen[0].proxyAuthorization, "Basic TDpX");
  EXPECT_EQ(seen[1].requestLine, "CONNECT 127.0.0.1:9 HTTP/1.1");
  EXPECT_EQ(seen[1].proxyAuthorization, "Basic TDpX");
}

TEST_F(HttpClient, WithoutAProxyTheEnvironmentsIsUsed) {
  FakeProxy proxy;
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  auto r = Make().Get("http://127.0.0.1:9/x", {});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].requestLine, "GET http://127.0.0.1:9/x HTTP/1.1");
}

TEST_F(HttpClient, BadProxiesAndHeadersAreRefusedAndErrorsHoldNoSecret) {
  // The refused addresses have a space in the host, a scheme that is not accepted, no scheme, and
  // no host.
  for (const char* url : {"http://bad host", "ftp://127.0.0.1", "127.0.0.1:3128", "http://"}) {
    Options o;
    o.proxy = ProxyOptions{url, {}};
    EXPECT_FALSE(Client::New(o)) << url;
  }
  // The line break would start a second header, X-B, and the space in the next name is not allowed
  // in a header name.
  EXPECT_FALSE(Make().Get("http://127.0.0.1:9/x", {{"X-A", "1\r\nX-B: 2"}}));
  EXPECT_FALSE(Make().Get("http://127.0.0.1:9/x", {{"X A", "1"}}));

  Options o;
  // Neither the proxy nor the target listens, so the request must fail while proxy, basic and
  // token secrets are all in use, which is when an error text could pick them up.
  o.proxy = ProxyOptions{"http://127.0.0.1:" + std::to_string(testing::ClosedPort()), {"login-1", "pass-secret-1"}};
  o.basicAuth = {"user-1", "basic-secret-1"};
  auto r = Make(o).Get("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/x",
                       {{"Authorization", "Token token-secret-1"}});
  ASSERT_FALSE(r);
  for (const char* secret : {"pass-secret-1", "basic-secret-1", "token-secret-1"})
    EXPECT_THAT(r.error().Message(), Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace tarvik::httpclient
