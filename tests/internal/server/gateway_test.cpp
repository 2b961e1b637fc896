#include "internal/server/gateway.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tests/internal/server/gateway_harness.h"
#include "tests/pkg/httpserver/test_client.h"

namespace tarvik::server {
namespace {

using httpserver::testing::Connection;
using httpserver::testing::Reply;
using ::testing::Contains;
using ::testing::HasSubstr;
using tarvik::testing::ConnectTo;
using tarvik::testing::Gateway;
using tarvik::testing::Microservice;

// The configuration lives in memory and carries nothing but the microservice entries set here.
std::shared_ptr<settings::Config> ConfigWith(std::vector<settings::Microservice> entries) {
  auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
  cfg->Opts().Microservices = std::move(entries);
  return cfg;
}

// With the default empty secret, requests go out without signature headers and answers are
// accepted unsigned.
settings::Microservice Entry(std::string name, std::string url, std::string secret = "", bool enabled = true) {
  settings::Microservice m;
  m.Name = std::move(name);
  m.URL = std::move(url);
  m.Secret = std::move(secret);
  m.Enabled = enabled;
  return m;
}

// The default base path /svc/ differs from the public /apps/ prefix, so a test can see that the
// one is exchanged for the other.
std::string Url(uint16_t port, std::string_view rest = "/svc/") { return "http://127.0.0.1:" + std::to_string(port) + std::string(rest); }

// Opens a new connection for each request. If no answer can be read the check fails here, and the
// default Reply lets the test run on without touching an empty optional.
Reply Send(uint16_t port, const std::string& request) {
  Connection conn(port);
  EXPECT_TRUE(conn.Send(request));
  auto r = conn.Read();
  EXPECT_TRUE(r) << request;
  return r.value_or(Reply{});
}

// Each extra header has to bring its own CRLF, as the empty line that ends the head is added
// straight after.
Reply Get(uint16_t port, const std::string& path, const std::string& extra = "") {
  return Send(port, "GET " + path + " HTTP/1.1\r\nHost: erp.test\r\n" + extra + "\r\n");
}

TEST(Gateway, RegistrationSkipsMisnamedDisabledAndUnparsableEntries) {
  // Nothing is sent in this test, so it does not matter that port 1 has no service behind it.
  Gateway gw(ConfigWith({Entry("bad name", "http://127.0.0.1:1/"), Entry("off", "http://127.0.0.1:1/", "", false),
                         Entry("nourl", "::not a url"), Entry("crm", "http://127.0.0.1:1/svc/")}));
  EXPECT_THAT(gw.Logs(), Contains("error: Ошибка в названии микросервиса \"bad name\""));
  EXPECT_THAT(gw.Logs(), Contains("warning: Микросервис \"off\" отключен в настройках"));
  EXPECT_THAT(gw.Logs(), Contains("error: Ошибка в адресе микросервиса \"nourl\""));
  EXPECT_THAT(gw.Logs(), Contains("info: Микросервис \"crm\" зарегистрирован по пути \"/apps/crm/\""));
  std::vector<std::string> paths;
  for (const auto& r : gw.Router().Routes()) paths.push_back(r.method + " " + r.path);
  EXPECT_THAT(paths, Contains("GET /apps/crm/*proxyPath"));
  EXPECT_THAT(paths, Contains("DELETE /apps/crm/*proxyPath"));
  // The refused entries must leave no route behind: every registered path has to belong to crm.
  for (const auto& p : paths) EXPECT_THAT(p, HasSubstr("/apps/crm/"));
}

TEST(Gateway, StaticPathsGoWithoutCredentialsOrClientIdentity) {
  Microservice ms([](httpserver::Context& c) {
    c.SetHeader("X-From", "upstream");
    c.Data(200, "application/javascript", "console.log(1)");
  });
  // The base URL has a query of its own, which must come before the client's: k=v and then
  // x=1&y=%2F.
  Gateway gw(ConfigWith({Entry("crm", Url(ms.Port(), "/svc/?k=v"))}));

  // Reserved names are sent in several spellings, with other letter case and with underscores for
  // dashes, and all must be dropped. X-Other_Name shows that an underscore alone is no reason to
  // drop a header.
  Reply r = Get(gw.Port(), "/apps/crm/static/a%20b.js?x=1&y=%2F",
                "Authorization: Bearer abc\r\nX-Token: app\r\nX-Tarvik-User-Id: forged\r\nx-tarvik-user-name: forged\r\n"
                "X-Tarvik-User_Id: forged\r\nX_Tarvik_Signature: forged\r\nX-Other_Name: kept\r\n"
                "Cookie: refresh_token=r; theme=dark; media_session=m\r\nX-Forwarded-For: 10.0.0.1\r\nX-Forwarded-For: 10.0.0.2\r\n"
                "Proxy-Authorization: Basic x\r\nX-Custom: kept\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "console.log(1)");
  EXPECT_EQ(r.headers["x-from"], "upstream");
  EXPECT_EQ(r.headers["content-type"], "application/javascript");

  // An answer to HEAD has no body, whatever length the microservice announces.
  Reply head = Send(gw.Port(), "HEAD /apps/crm/static/app.js HTTP/1.1\r\nHost: erp.test\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  auto got = ms.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "HEAD");
  const auto& q = got[0];
  EXPECT_EQ(q.method, "GET");
  // The escapes %20 and %2F arrive as the client wrote them and are not decoded on the way.
  EXPECT_EQ(q.target, "/svc/static/a%20b.js?k=v&x=1&y=%2F");
  EXPECT_EQ(q.Header("Host"), "erp.test");
  EXPECT_EQ(q.Header("X-Custom"), "kept");
  // Names are brought to a canonical form in which a letter after a dash is a capital and one
  // after an underscore is small, hence "Other_name".
  EXPECT_EQ(q.Header("X-Other_name"), "kept");
  EXPECT_EQ(q.Header("Cookie"), "theme=dark");
  // The two headers are joined into one and the address of the connecting client is added at the
  // end.
  EXPECT_EQ(q.Header("X-Forwarded-For"), "10.0.0.1, 10.0.0.2, 127.0.0.1");
  for (const char* h : {"Authorization", "X-Token", "X-Tarvik-User-Id", "X-Tarvik-User-Name", "Proxy-Authorization",
                        "X-Tarvik-Timestamp", "X-Tarvik-Signature", "X-Tarvik-User_id", "X_tarvik_signature"}) {
    EXPECT_FALSE(q.Has(h)) << h;
  }
}

TEST(Gateway, PathsAreDecidedAndForwardedNormalised) {
  Microservice ms([](httpserver::Context& c) { c.String(200, "from crm"); });
  Gateway gw(ConfigWith({Entry("crm", Url(ms.Port()))}));
  // Every spelling of a path under /api needs the caller's credentials.
  for (const char* path : {"/apps/crm/api/items", "/apps/crm/static/../api/items", "/apps/crm//api/items",
                           "/apps/crm/API/items", "/apps/crm/Api", "/apps/crm/%61pi/items", "/apps/crm/x/%2e%2e/api/items",
                           "/apps/crm/static%2F..%2Fapi/items"}) {
    // Sent without credentials, so a 401 shows that the path was recognised as lying under /api.
    // The encoded spellings show that decoding comes before that decision.
    Reply r = Get(gw.Port(), path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_THAT(r.body, HasSubstr("Не авторизован")) << path;
  }
  // A path that climbs above the microservice's base path is refused.
  for (const char* path : {"/apps/crm/../../admin", "/apps/crm/..", "/apps/crm/static/../../admin",
                           "/apps/crm/%2e%2e/%2e%2e/admin", "/apps/crm/static%2F..%2F..%2Fadmin"}) {
    // For example, static%2F..%2F..%2Fadmin decodes to static/../../admin: the first step up
    // leaves static and the second would leave the base path.
    Reply r = Get(gw.Port(), path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, "Bad Request") << path;
  }
  // Neither the unauthenticated paths nor the climbing ones may have been forwarded.
  EXPECT_TRUE(ms.Requests().empty());
  // Other paths go on as their normalised form.
  for (const char* path : {"/apps/crm/static/./a//b/../app.js?v=1", "/apps/crm/static/", "/apps/crm/static/a/..",
                           "/apps/crm/", "/apps/crm/apis"}) {
    EXPECT_EQ(Get(gw.Port(), path).status, 200) << path;
  }
  auto got = ms.Requests();
  ASSERT_EQ(got.size(), 5u);
  // The dot, the doubled slash and the b/.. pair vanish, which leaves static/a/app.js, and the
  // query is kept.
  EXPECT_EQ(got[0].target, "/svc/static/a/app.js?v=1");
  EXPECT_EQ(got[1].target, "/svc/static/");
  // Sent as static/a/.. without a closing slash; the directory it resolves to is forwarded with
  // one.
  EXPECT_EQ(got[2].target, "/svc/static/");
  EXPECT_EQ(got[3].target, "/svc/");
  // The segment "apis" merely begins like "api", so it needs no credentials.
  EXPECT_EQ(got[4].target, "/svc/apis");
}

TEST(Gateway, SignedRequestsAndCheckedAnswers) {
  // Matches the secret "top-secret", timestamp 1700000000 and the body sent below. Changing any of
  // them, even a space in the JSON, means computing it again.
  const std::string goodSig = "v1=97d41a598fe4aa0f29efcde4683df5f72fea9552cb2e6f70cd7efda9720080f8";
  // The end of the path chooses the signature headers, while the body is the same throughout, so
  // the headers alone explain the different outcomes.
  Microservice ms([&](httpserver::Context& c) {
    const std::string& p = c.Path();
    if (p.ends_with("/signed")) {
      c.SetHeader("X-Microservice-Timestamp", "1700000000");
      c.SetHeader("X-Microservice-Signature", goodSig);
    } else if (p.ends_with("/wrong")) {
      c.SetHeader("X-Microservice-Timestamp", "1700000001");
      c.SetHeader("X-Microservice-Signature", goodSig);
    } else if (p.ends_with("/half")) {
      c.SetHeader("X-Microservice-Signature", goodSig);
    }
    c.Data(200, "application/json", R"({"ok":true})");
  });
  GatewayOptions o;
  // The clock is fixed because the timestamp is part of what is signed; with the real time the
  // expected signature would differ on every run.
  o.now = [] { return int64_t{1700000000}; };
  Gateway gw(ConfigWith({Entry("crm", Url(ms.Port()), "top-secret")}), o);

  // Independently computed: HMAC-SHA256("top-secret", 65 53 F1 00 | "POST" | "/svc/upload/items" | "1234567").
  Reply posted = Send(gw.Port(), "POST /apps/crm/upload/items?z=1 HTTP/1.1\r\nHost: erp.test\r\nContent-Length: 7\r\n\r\n1234567");
  EXPECT_EQ(posted.status, 502);  // answered without a signature
  // The request did reach the microservice: its signature is checked on the answer, so a 502 here
  // does not mean that nothing was done.
  auto got = ms.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "1234567");
  EXPECT_EQ(got[0].Header("X-Tarvik-Timestamp"), "1700000000");
  // Covers the forwarded path without the query: z=1 is sent but is not part of the signed text.
  EXPECT_EQ(got[0].Header("X-Tarvik-Signature"), "v1=91113bb0670a48d082e23f67d6aeb158e00deba60334a30546481af9a187cb26");

  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  // "half" has a signature without a timestamp, and "wrong" has one whose timestamp is a second
  // later than the signed one. Both are treated like no signature.
  for (const Case& k : {Case{"/apps/crm/x/unsigned", 502, "Bad Gateway"}, Case{"/apps/crm/x/half", 502, "Bad Gateway"},
                        Case{"/apps/crm/x/wrong", 502, "Bad Gateway"}, Case{"/apps/crm/x/signed", 200, R"({"ok":true})"}}) {
    Reply r = Get(gw.Port(), k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_EQ(r.body, k.body) << k.path;
    // The signature headers are meant for the gateway, so they are removed even when the check
    // succeeds.
    EXPECT_FALSE(r.headers.count("x-microservice-signature")) << k.path;
    EXPECT_FALSE(r.headers.count("x-microservice-timestamp")) << k.path;
  }
  EXPECT_THAT(gw.Logs(), Contains("info: Подпись микросервиса \"crm\" проверена успешно"));
}

TEST(Gateway, LocalRedirectsRewrittenForeignOnesRefused) {
  Microservice ms([](httpserver::Context& c) {
    const std::string& p = c.Path();
    if (p == "/svc/go/local") c.SetHeader("Location", "/svc/login?next=1#top");
    if (p == "/svc/go/foreign") c.SetHeader("Location", "http://evil.example.com/x");
    if (p == "/svc/go/moved") c.SetHeader("Location", "/svc/new");
    // The moved case answers 307 so that the test can show a status whose Location is left alone.
    c.String(p == "/svc/go/moved" ? 307 : 302, "redirect");
  });
  Gateway gw(ConfigWith({Entry("crm", Url(ms.Port()))}));

  Reply local = Get(gw.Port(), "/apps/crm/go/local", "X-Forwarded-Proto: https\r\n");
  EXPECT_EQ(local.status, 302);
  // The scheme comes from X-Forwarded-Proto and the host from the client's Host header. The
  // request after it has no such header and gets http.
  EXPECT_EQ(local.headers["location"], "https://erp.test/apps/crm/login?next=1#top");
  Reply plain = Get(gw.Port(), "/apps/crm/go/local");
  EXPECT_EQ(plain.headers["location"], "http://erp.test/apps/crm/login?next=1#top");

  Reply foreign = Get(gw.Port(), "/apps/crm/go/foreign");
  // The status alone is replaced, from 302 to 403.
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "redirect");  // headers and body stay the microservice's

  Reply other = Get(gw.Port(), "/apps/crm/go/moved");  // only 301 and 302 are looked at
  EXPECT_EQ(other.status, 307);
  EXPECT_EQ(other.headers["location"], "/svc/new");

  EXPECT_THAT(gw.Logs(), Contains("info: Перезаписан URL перенаправления от \"crm\": /svc/login?next=1#top -> "
                                  "https://erp.test/apps/crm/login?next=1#top"));
  EXPECT_THAT(gw.Logs(), Contains("info: Блокировано внешнее перенаправление от \"crm\": http://evil.example.com/x"));
}

TEST(Gateway, UnreachableAndSlowMicroservices) {
  // The answer takes 1500 ms against the read limit of 300 ms set below, so the gateway must give
  // up well before it comes.
  Microservice slow([](httpserver::Context& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c.String(200, "late");
  });
  GatewayOptions o;
  o.timeouts.read = std::chrono::milliseconds(300);
  // The first address has nothing listening and the second accepts but stays silent, which must
  // lead to different answers: 503 for no connection and 504 for no reply in time.
  Gateway gw(ConfigWith({Entry("gone", Url(tarvik::testing::ClosedPort())), Entry("slow", Url(slow.Port()))}), o);

  Reply refused = Get(gw.Port(), "/apps/gone/x");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Service Unavailable");
  Reply late = Get(gw.Port(), "/apps/slow/x");
  EXPECT_EQ(late.status, 504);
  EXPECT_EQ(late.body, "Gateway Timeout");
}

TEST(Gateway, HttpsMicroservicesAreReachedOnlyWithATrustedCertificate) {
  tarvik::testing::TestCertificate cert;
  Microservice ms([](httpserver::Context& c) { c.String(200, "over tls"); }, &cert);
  const std::string url = "https://127.0.0.1:" + std::to_string(ms.Port()) + "/svc/";
  {
    GatewayOptions trusted;
    trusted.ca_file = cert.certFile;
    Gateway gw(ConfigWith({Entry("crm", url)}), trusted);
    Reply r = Get(gw.Port(), "/apps/crm/x?q=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "over tls");
  }
  {
    Gateway gw(ConfigWith({Entry("crm", url)}));  // the system's store does not know it
    Reply r = Get(gw.Port(), "/apps/crm/x");
    EXPECT_EQ(r.status, 502);
  }
  auto got = ms.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/svc/x?q=1");
}

// Reads from a raw socket until the bytes seen contain marker (empty: until the end of stream).
bool ReadUntil(int fd, std::string& seen, std::string_view marker) {
  // The text collects in seen across calls, so a marker that arrived together with an earlier one
  // is found without reading again.
  while (marker.empty() || seen.find(marker) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait and not to the whole read, so a slow but steady stream
    // does not time out.
    if (::poll(&p, 1, 10000) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The end of the stream is success when no marker was asked for. With a marker it means that
    // the text did not come, and the next line returns false.
    if (n == 0 && marker.empty()) return true;
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST(Gateway, AnswerBodiesStreamThrough) {
  // 64 pieces of 64 KiB make 4 MiB, or 4,194,304 letters x, which the count at the end must match.
  constexpr size_t kPieces = 64;
  const std::string piece(64 * 1024, 'x');
  std::promise<void> release;
  // Shared because the handlers are stored as copyable callables and a plain future cannot be
  // copied.
  auto released = release.get_future().share();
  Microservice ms([&, released](httpserver::Context& c) {
    c.Stream(200, "application/octet-stream", [&, released](httpserver::BodySink& sink) {
      sink.Write("first-piece|");
      // The rest follows only once the client has seen the first piece through the gateway.
      if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
      for (size_t i = 0; i < kPieces; ++i) {
        if (!sink.Write(piece)) return;
      }
      sink.Write("|end");
    });
  });
  Gateway gw(ConfigWith({Entry("files", Url(ms.Port()))}));

  int fd = ConnectTo(gw.Port());
  ASSERT_GE(fd, 0);
  // With Connection: close the server ends the stream after the answer, which the read up to the
  // end of the stream below depends on.
  std::string req = "GET /apps/files/big HTTP/1.1\r\nHost: erp.test\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, seen, "first-piece|"));
  // The microservice is let go on only now, so the first piece must have passed through while the
  // answer was still unfinished.
  release.set_value();
  EXPECT_TRUE(ReadUntil(fd, seen, ""));
  ::close(fd);
  // The answer is chunked: after the last data come its line end and the zero chunk. Seeing that
  // terminator shows the body was finished and not cut off.
  EXPECT_TRUE(seen.ends_with("end\r\n0\r\n\r\n")) << seen.substr(seen.size() - std::min<size_t>(seen.size(), 40));
  // The count runs over everything received, head and chunk sizes included, so a header containing
  // a small x would upset it.
  size_t xs = std::count(seen.begin(), seen.end(), 'x');
  EXPECT_EQ(xs, kPieces * piece.size());
}

TEST(Gateway, AGoneClientEndsTheDownloadFromTheMicroservice) {
  std::promise<void> ended;
  auto endedFuture = ended.get_future();
  Microservice ms([&](httpserver::Context& c) {
    c.Stream(200, "application/octet-stream", [&](httpserver::BodySink& sink) {
      const std::string piece(64 * 1024, 'y');
      // The deadline ends the loop even if writing never fails. It is longer than the ten seconds
      // waited for below, so that a timely finish comes from a failed Write.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline && sink.Write(piece)) {
      }
      // A promise can be fulfilled once, so the test must send a single request to this handler.
      ended.set_value();
    });
  });
  Gateway gw(ConfigWith({Entry("files", Url(ms.Port()))}));
  int fd = ConnectTo(gw.Port());
  std::string req = "GET /apps/files/endless HTTP/1.1\r\nHost: erp.test\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string seen;
  // Waits until the download is really under way; closing earlier could end the request before the
  // stream has begun.
  EXPECT_TRUE(ReadUntil(fd, seen, "yyyy"));
  ::close(fd);  // the client goes away mid-download
  // The closed client must be noticed by the gateway, which then drops its own connection to the
  // microservice, so that Write returns false there and the loop ends.
  EXPECT_EQ(endedFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tarvik::server
