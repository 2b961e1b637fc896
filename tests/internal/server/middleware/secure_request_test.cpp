/*
 * Checks when a request counts as secure: either its own connection uses TLS, or a proxy says so
 * and may be believed. Each case gets its own configuration and request.
 */
#include "internal/server/middleware/secure_request.h"

#include <gtest/gtest.h>

namespace tarvik::middleware {
namespace {

TEST(RequestIsSecure, TlsOrATrustedProxySayingHttps) {
  struct Case {
    bool tls;
    bool forwarded;
    std::vector<std::string> trusted;
    std::string peer;
    std::string proto;  // X-Forwarded-Proto, empty: not sent
    bool want;
  };
  const Case cases[] = {
      {true, false, {}, "10.0.0.5", "", true},
      {false, false, {}, "10.0.0.5", "", false},
      {false, false, {}, "10.0.0.5", "https", false},  // forwarding headers off
      {false, true, {}, "10.0.0.5", "https", false},   // no proxy trusted
      {false, true, {"10.0.0.0/8"}, "10.0.0.5", "https", true},
      {false, true, {"10.0.0.0/8"}, "10.0.0.5", "HTTPS", true},
      {false, true, {"10.0.0.0/8"}, "10.0.0.5", "https, http", true},  // the client's hop comes first
      {false, true, {"10.0.0.0/8"}, "10.0.0.5", "http", false},
      {false, true, {"10.0.0.0/8"}, "10.0.0.5", "", false},
      {false, true, {"10.0.0.0/8"}, "192.168.1.1", "https", false},  // peer not trusted
      {false, true, {"::1"}, "::1", "https", true},
  };
  for (const auto& c : cases) {
    settings::Config config("tarvik-server", "/tmp", "/tmp", "");
    config.Opts().HTTP.ForwardedByClientIP = c.forwarded;
    config.Opts().HTTP.TrustedProxies = c.trusted;
    httpserver::Request req;
    req.method = "GET";
    req.target = "/";
    req.remote_ip = c.peer;
    req.tls = c.tls;
    // Left out entirely when empty, so those cases test a missing header and not a blank one.
    if (!c.proto.empty()) req.headers.emplace_back("X-Forwarded-Proto", c.proto);
    httpserver::Context ctx(req, {});
    EXPECT_EQ(RequestIsSecure(ctx, config), c.want) << c.peer << " " << c.proto;
  }
}

}  // namespace
}  // namespace tarvik::middleware
