/*
 * Performs one blocking libcurl request per call. Get and PostJson differ only in the body pointer
 * handed to Perform, which builds a fresh easy handle, gathers the answer through Collect and
 * returns status and body together. No handle is kept between calls.
 */
#include "gopkg/telegramhook/http_client.h"

#include <curl/curl.h>

#include <memory>

namespace tarvik::telegramhook {
namespace {

// libcurl may call this several times per answer, so it appends; returning any other count would
// abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

global::Expected<HttpResponse> HttpClient::Get(const std::string& url) const { return Perform(url, nullptr); }

global::Expected<HttpResponse> HttpClient::PostJson(const std::string& url, const std::string& body) const {
  return Perform(url, &body);
}

global::Expected<HttpResponse> HttpClient::Perform(const std::string& url, const std::string* body) const {
  // A function-local static runs curl_global_init once, before the first handle, even when threads
  // arrive together.
  static CurlGlobal init;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return global::Error("http client: no handle");
  HttpResponse response;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  if (timeout_.count() > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, long(timeout_.count()));
  if (body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps this pointer without copying, so the body must live until perform returns.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl.get());
  // curl_easy_strerror names the failure only, never the address (which holds the bot token).
  if (rc != CURLE_OK) return global::Error(curl_easy_strerror(rc));
  // An HTTP status such as 404 still counts as a response; only transport failures become errors.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace tarvik::telegramhook
