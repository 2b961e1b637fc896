/*
 * Checks the gateway's building blocks as plain functions, with no server or database. They cover
 * the signing of requests and verification of answers, the rewriting of redirects, the normalising
 * of paths with the decision whether one needs credentials, and the cleaning of headers. The
 * functions take their input as arguments, so the cases can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "internal/server/gateway_headers.h"
#include "internal/server/gateway_path.h"
#include "internal/server/gateway_redirect.h"
#include "internal/server/gateway_signing.h"
#include "pkg/httpserver/url.h"

namespace tarvik::server {
namespace {

TEST(GatewaySigning, TimestampByteForm) {
  // The bytes are big-endian without leading zeros: 1700000000 is 0x6553F100 and gives four. The
  // explicit length is needed because the last byte is zero. Zero itself gives no bytes, and -256
  // gives those of its magnitude, 0x0100.
  EXPECT_EQ(TimestampBytes(1700000000), std::string("\x65\x53\xF1\x00", 4));
  EXPECT_EQ(TimestampBytes(0), "");
  EXPECT_EQ(TimestampBytes(-256), std::string("\x01\x00", 2));
  EXPECT_EQ(TimestampBytes(255), "\xFF");
}

TEST(GatewaySigning, RequestAndAnswerSignatures) {
  // Computed independently: HMAC-SHA256(secret, ts bytes | "POST" | path | body).
  EXPECT_EQ(SignGatewayRequest("top-secret", 1700000000, "POST", "/svc/api/items", "1234567"),
            "v1=ba295c20640c5daf7051710742d6073a7468336416fb7c0db16d01d4d1947abf");
  // Valid for exactly this secret, timestamp and body. The refused calls below each change one
  // input: secret, timestamp (another, malformed or empty), a shortened signature, and the body.
  const std::string good = "v1=97d41a598fe4aa0f29efcde4683df5f72fea9552cb2e6f70cd7efda9720080f8";
  EXPECT_TRUE(VerifyMicroserviceSignature("top-secret", "1700000000", R"({"ok":true})", good));
  EXPECT_FALSE(VerifyMicroserviceSignature("other", "1700000000", R"({"ok":true})", good));
  EXPECT_FALSE(VerifyMicroserviceSignature("top-secret", "1700000001", R"({"ok":true})", good));
  EXPECT_FALSE(VerifyMicroserviceSignature("top-secret", "17x", R"({"ok":true})", good));
  EXPECT_FALSE(VerifyMicroserviceSignature("top-secret", "", R"({"ok":true})", good));
  EXPECT_FALSE(VerifyMicroserviceSignature("top-secret", "1700000000", R"({"ok":true})", good.substr(0, 20)));
  EXPECT_FALSE(VerifyMicroserviceSignature("top-secret", "1700000000", R"({"ok":false})", good));
}

TEST(GatewaySigning, QueryEscape) {
  using httpserver::QueryEscape;
  EXPECT_EQ(QueryEscape("Иван Петров"), "%D0%98%D0%B2%D0%B0%D0%BD+%D0%9F%D0%B5%D1%82%D1%80%D0%BE%D0%B2");
  // Dash, underscore, dot and tilde stay as they are, while the slash is escaped, unlike in
  // EscapePath below.
  EXPECT_EQ(QueryEscape("a-b_c.d~e/f&g"), "a-b_c.d~e%2Ff%26g");
}

TEST(GatewayRedirect, LocalRewrittenForeignRefused) {
  // The address whose answer carried the redirect. A relative Location is resolved against it:
  // "other" becomes /svc/api/other, and then /svc/ is exchanged for /apps/crm/.
  const char* out = "http://127.0.0.1:8080/svc/api/items?x=1";
  auto r = RewriteRedirect("/svc/login?next=%2Fa#top", out, "127.0.0.1:8080", "/svc/", "/apps/crm/", "https", "erp.example.org");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->local);
  EXPECT_EQ(r->location, "https://erp.example.org/apps/crm/login?next=%2Fa#top");

  auto rel = RewriteRedirect("other", out, "127.0.0.1:8080", "/svc/", "/apps/crm/", "http", "h:3001");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->location, "http://h:3001/apps/crm/api/other");

  auto foreign = RewriteRedirect("https://evil.example.com/x", out, "127.0.0.1:8080", "/svc/", "/apps/crm/", "http", "h");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->local);
  // The port is part of the comparison, so another service on the same machine counts as foreign.
  auto otherPort = RewriteRedirect("http://127.0.0.1:9090/svc/x", out, "127.0.0.1:8080", "/svc/", "/apps/crm/", "http", "h");
  ASSERT_TRUE(otherPort);
  EXPECT_FALSE(otherPort->local);

  // A Location that cannot be parsed gives no result at all, which differs from a foreign one,
  // where a result comes back with local unset.
  EXPECT_FALSE(RewriteRedirect("http://[bad", out, "127.0.0.1:8080", "/svc/", "/apps/crm/", "http", "h"));
}

// The input is already decoded. Climbing above the root is refused rather than cut short: in
// /a/../../admin the first step up returns to the root and the second has nowhere to go. A path
// ending in a dot segment keeps its closing slash.
TEST(GatewayPath, NormalisedOrRefused) {
  struct Case {
    const char* decoded;
    std::optional<std::string> want;
  } cases[] = {
      {"/", "/"},
      {"/api/items", "/api/items"},
      {"//api///items", "/api/items"},
      {"/static/../api/items", "/api/items"},
      {"/./a/./b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a/b/.", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/a/..", "/"},
      {"/a/b/../../c", "/c"},
      {"/..", std::nullopt},
      {"/../admin", std::nullopt},
      {"/a/../../admin", std::nullopt},
      {"//..//..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseProxyPath(c.decoded), c.want) << c.decoded;
  // The first segment decides, in any letter case and up to a semicolon: "/api;x/items" counts as
  // api, while "/apis" and "/ap;i" do not.
  for (const char* p : {"/api", "/api/", "/api/items", "/API/x", "/aPi", "/api;x/items", "/API;"}) EXPECT_TRUE(NeedsAuthentication(p)) << p;
  for (const char* p : {"/", "/apis", "/apis;x", "/static/api", "/ap", "/ap;i"}) EXPECT_FALSE(NeedsAuthentication(p)) << p;
}

TEST(GatewayHeaders, CloneHopHeadersCookiesAndPaths) {
  // X-Drop goes because the connection header names it. The second Cookie header disappears whole,
  // since its one cookie is removed.
  std::vector<httpserver::Header> in = {{"x-custom", "1"}, {"AUTHORIZATION", "Bearer t"}, {"x-custom", "2"},
                                        {"connection", "keep-alive, X-Drop"}, {"X-Drop", "d"}, {"Keep-Alive", "5"},
                                        {"Cookie", "media_session=m; a=1;refresh_token=r"}, {"Cookie", "media_session=x"},
                                        {"weird name", "v"}};
  auto out = CloneHeader(in, {"Authorization"});
  RemoveHopHeaders(out);
  RemoveCookies(out, {"media_session", "refresh_token"});
  std::vector<httpserver::Header> want = {{"X-Custom", "1"}, {"X-Custom", "2"}, {"Cookie", "a=1"}, {"weird name", "v"}};
  EXPECT_EQ(out, want);

  // The percent sign is escaped too, so the argument must be a decoded path or its escapes would
  // be doubled.
  EXPECT_EQ(EscapePath("/svc/a b/ü?#%/$&+,:;=@~"), "/svc/a%20b/%C3%BC%3F%23%25/$&+,:;=@~");
  EXPECT_EQ(HeaderSafe("tg\r\nX-Evil: 1\0"), "tgX-Evil: 1");
}

}  // namespace
}  // namespace tarvik::server
