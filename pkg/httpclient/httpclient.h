#pragma once
// The outbound HTTP client of the integrations (libcurl): a time-out for the whole exchange,
// certificate and host checks always on, http and https only (redirects too, at most 10, with
// credentials only for the original host), an optional forward proxy with Basic credentials, and
// error texts that never carry a password or a token.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::httpclient {

struct Credentials {
  std::string user;
  std::string password;
};

struct ProxyOptions {
  // scheme://host[:port]; http, https, socks4(a) or socks5(h). Without a port the scheme's own
  // (80, 443, 1080).
  std::string url;
  // Sent Basic on the proxy's tunnel requests (CONNECT) and on the plain-http requests it
  // forwards; empty user: none.
  Credentials credentials;
};

struct Options {
  // Connecting, sending and reading the whole answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Idle connections kept open for reuse.
  long maxIdleConnections = 2;
  // How long an idle connection may wait to be reused; 0: libcurl's own (118 s).
  std::chrono::seconds maxConnectionAge{0};
  // Basic authentication with the server; empty user: none.
  Credentials basicAuth;
  // None: libcurl's environment proxies (http_proxy, https_proxy, no_proxy).
  std::optional<ProxyOptions> proxy;
};

using Header = std::pair<std::string, std::string>;

struct Response {
  long status = 0;
  std::string body;
};

class Client {
public:
  // Checks the proxy address; the error names what is wrong with it.
  static global::Expected<Client> New(Options options);

  // Any answer that arrives, whatever its status. The stop token aborts the exchange.
  global::Expected<Response> Get(const std::string& url, const std::vector<Header>& headers,
                                 std::stop_token stop = {}) const;
  // The same for any method (sent as given: upper case is the caller's); a body is sent when
  // one is given, none otherwise.
  global::Expected<Response> Do(const std::string& method, const std::string& url, const std::vector<Header>& headers,
                                const std::optional<std::string>& body, std::stop_token stop = {}) const;

private:
  explicit Client(Options options) : options_(std::move(options)) {}
  Options options_;
  long proxyPort_ = 0;
};

}  // namespace tarvik::httpclient
