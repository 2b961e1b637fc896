#pragma once
// The small HTTP client the Telegram hook sends with (libcurl): one request at a time per call,
// an overall time-out, and error texts that never carry the request's address.

#include <chrono>
#include <string>

#include "pkg/global/error.h"

namespace tarvik::telegramhook {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
public:
  // apiBase: scheme and host of the Bot API server, without a trailing "/".
  explicit HttpClient(std::string apiBase = "https://api.telegram.org") : apiBase_(std::move(apiBase)) {}

  const std::string& ApiBase() const { return apiBase_; }
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds Timeout() const { return timeout_; }

  global::Expected<HttpResponse> Get(const std::string& url) const;
  global::Expected<HttpResponse> PostJson(const std::string& url, const std::string& body) const;

private:
  global::Expected<HttpResponse> Perform(const std::string& url, const std::string* body) const;
  std::string apiBase_;
  std::chrono::milliseconds timeout_{0};  // 0: none
};

}  // namespace tarvik::telegramhook
