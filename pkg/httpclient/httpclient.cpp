/*
 * Runs one HTTP exchange per call on libcurl and hands back the status and body, or an error text.
 * New turns options into a client once the proxy address has passed its checks and its port is
 * known. Do then builds a fresh handle from those options, lets OnBody collect the answer in a
 * Transfer and OnProgress poll the stop token, and blocks inside fiber::RunBlocking until libcurl
 * is done. Secrets are gathered while the headers are built, so that a failure text goes through
 * Redacted before it leaves.
 */
#include "pkg/httpclient/httpclient.h"

#include <curl/curl.h>
#include <strings.h>

#include <boost/url/parse.hpp>

#include <memory>
#include <mutex>

#include "pkg/fiber/blocking.h"

namespace tarvik::httpclient {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_easy_init would do this set-up itself if it had not been done, which is not guaranteed to
// work from several threads at once; call_once makes the others wait for the first.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the two callbacks reach through their user pointer; it lives on Do's stack for the length
// of the transfer.
struct Transfer {
  std::string body;
  std::stop_token stop;
};

// libcurl takes any returned count other than the one offered as a write error and ends the
// transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// A non-zero return makes curl_easy_perform give up with CURLE_ABORTED_BY_CALLBACK, which Do
// reports as a cancellation.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Every occurrence of a secret replaced, so no error text can carry one.
std::string Redacted(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty string is found at every position: each pass would insert three more characters and
    // the loop would never end.
    if (s.empty()) continue;
    // The search resumes behind the three asterisks just written, so a secret that is itself "*"
    // is not found again in its own replacement.
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
  }
  return text;
}

}  // namespace

global::Expected<Client> Client::New(Options options) {
  Client c(std::move(options));
  if (c.options_.proxy) {
    // The parsed result only views the string inside c.options_, so it is used up before c is
    // returned.
    auto u = boost::urls::parse_uri(c.options_.proxy->url);
    if (!u) return global::Error("proxy address: " + u.error().message());
    const std::string scheme(u->scheme());
    if (u->host().empty()) return global::Error("proxy address: no host");
    if (scheme == "http")
      c.proxyPort_ = 80;
    else if (scheme == "https")
      c.proxyPort_ = 443;
    else if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h")
      c.proxyPort_ = 1080;
    else
      return global::Error("proxy address: unsupported scheme \"" + scheme + "\"");
    // An explicit port wins over the scheme's: socks5 alone gives 1080, with ":9000" it gives
    // 9000.
    if (u->has_port()) c.proxyPort_ = u->port_number();
  }
  return c;
}

global::Expected<Response> Client::Get(const std::string& url, const std::vector<Header>& headers,
                                       std::stop_token stop) const {
  return Do("GET", url, headers, std::nullopt, std::move(stop));
}

global::Expected<Response> Client::Do(const std::string& method, const std::string& url,
                                      const std::vector<Header>& headers, const std::optional<std::string>& body,
                                      std::stop_token stop) const {
  // The method goes into the request line as it is, where a space or line break would change the
  // line's meaning.
  if (method.empty() || method.find_first_of(" \r\n\t") != std::string::npos)
    return global::Error("http client: a method holds a forbidden character");
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return global::Error("http client: cannot start a transfer");
  CURL* c = curl.get();

  // An unset password is listed too; Redacted skips empty entries.
  std::vector<std::string> secrets{options_.basicAuth.password};
  if (options_.proxy) secrets.push_back(options_.proxy->credentials.password);
  // Owned by hand until the unique_ptr below takes it, so an early return inside the loop has to
  // free it.
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find_first_of(": \r\n") != std::string::npos || HasLineBreak(value)) {
      curl_slist_free_all(raw);
      return global::Error("http client: a header name or value holds a forbidden character");
    }
    raw = curl_slist_append(raw, (name + ": " + value).c_str());
    if (strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Proxy-Authorization") == 0) {
      secrets.push_back(value);
      // For "Bearer abc" both the whole value and "abc" are listed, since an error text may hold
      // the token without its scheme.
      if (auto space = value.find(' '); space != std::string::npos) secrets.push_back(value.substr(space + 1));
    }
  }
  // libcurl keeps only the pointer to this list, which must therefore live until the transfer has
  // ended.
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);

  Transfer t;
  t.stop = std::move(stop);
  // Zeroed, so that an empty first character later means libcurl had no detail to add.
  char detail[CURL_ERROR_SIZE] = {};
  // curl_easy_setopt is variadic and does not convert its arguments: numbers must be passed as
  // long or curl_off_t, as the option asks, and strings as char pointers.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // libcurl sends neither the Authorization header nor the Basic credentials to another host
  // (or port or scheme) after a redirect unless told to; it is not told to.
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for time-outs, which do not work well in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options_.maxIdleConnections);
  if (options_.maxConnectionAge.count() > 0)
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.maxConnectionAge.count()));
  // Setting POSTFIELDS below turns the request into a POST; the custom method puts the caller's
  // verb back, even for a GET with a body.
  if (method != "GET" || body) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (body) {
    // With the size given, a body may hold NUL bytes. libcurl does not copy the data, so body must
    // outlive the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default, and without them OnProgress would not be called and the
  // stop token would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  if (!options_.basicAuth.user.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, options_.basicAuth.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options_.basicAuth.password.c_str());
  }
  if (options_.proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, options_.proxy->url.c_str());
    // libcurl assumes port 1080 for an http proxy address without one, so the port worked out in
    // New is passed explicitly.
    curl_easy_setopt(c, CURLOPT_PROXYPORT, proxyPort_);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (const auto& cred = options_.proxy->credentials; !cred.user.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, cred.user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, cred.password.c_str());
    }
  }

  const CURLcode rc = fiber::RunBlocking([&] { return curl_easy_perform(c); });
  if (rc == CURLE_ABORTED_BY_CALLBACK) return global::Error("http client: the request was cancelled");
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (detail[0]) text += ": " + std::string(detail);
    return global::Error(Redacted(method + ": " + text, secrets));
  }
  Response r;
  // After redirects this is the status of the last response.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(t.body);
  return r;
}

}  // namespace tarvik::httpclient
