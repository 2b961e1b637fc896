#include "gopkg/filestore/remote/miniostorage/s3_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>

#include "gopkg/filestore/remote/miniostorage/config.h"
#include "gopkg/filestore/remote/remote.h"
#include "pkg/global/text.h"

namespace tarvik::miniostorage {
namespace {

using global::Error;
using global::Expected;
using global::Status;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// S3 object keys are encoded once, "/" kept.
std::string EncodeKey(std::string_view key) { return PercentEncode(key, "/"); }

bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string XmlElement(std::string_view body, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto a = body.find(open);
  if (a == std::string_view::npos) return {};
  const auto b = body.find(close, a + open.size());
  if (b == std::string_view::npos) return {};
  return std::string(body.substr(a + open.size(), b - a - open.size()));
}

struct Transfer {
  S3Response response;
  std::stop_token stop;
  const S3ClientConfig* config = nullptr;
  const std::function<bool(std::string_view)>* onBody = nullptr;
  CURL* curl = nullptr;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->onBody && *t->onBody) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 2) return (*t->onBody)(std::string_view(data, size * count)) ? size * count : 0;
  }
  t->response.body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& r = static_cast<Transfer*>(user)->response;
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    r.headers.clear();  // a new answer (after "100 Continue")
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    r.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (type == CURLINFO_HEADER_OUT && t->config->onRequestHead) t->config->onRequestHead(std::string_view(data, size));
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Error ResponseError(const S3Request& req, const S3Response& resp) {
  std::string text = "S3 " + req.method + " " + req.bucket + "/" + req.key + ": status " + std::to_string(resp.status);
  const std::string code = XmlElement(resp.body, "Code");
  const std::string message = XmlElement(resp.body, "Message");
  if (!code.empty()) text += " " + code;
  if (!message.empty()) text += ": " + message;
  return Error(std::move(text));
}

std::string AmzDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  std::tm tm{};
  const std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

S3Client::S3Client(S3ClientConfig config) : config_(std::move(config)) {
  while (!config_.endpoint.empty() && config_.endpoint.back() == '/') config_.endpoint.pop_back();
  if (config_.region.empty()) config_.region = "us-east-1";
}

std::string S3Client::ObjectUrl(std::string_view bucket, std::string_view key) const {
  std::string url = config_.endpoint + "/";
  if (!bucket.empty()) {
    url += EncodeKey(bucket);
    if (!key.empty()) url += "/" + EncodeKey(key);
  }
  return url;
}

Expected<S3Response> S3Client::Send(const S3Request& req, std::stop_token stop) const {
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("S3: cannot start a transfer");
  CURL* c = curl.get();
  Transfer t;
  t.stop = std::move(stop);
  t.config = &config_;
  t.onBody = &req.onBody;
  t.curl = c;

  const std::string url = ObjectUrl(req.bucket, req.key);
  curl_slist* raw = nullptr;
  auto add = [&raw](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  bool hasContentType = false;
  for (const auto& [name, value] : req.headers) {
    if (HasControl(name) || HasControl(value) || name.empty() ||
        name.find_first_of(": ") != std::string::npos) {
      curl_slist_free_all(raw);
      return Error("S3: a header name or value holds a control character");
    }
    hasContentType = hasContentType || Lower(name) == "content-type";
    add(name + ": " + value);
  }
  // S3 wants the payload digest as a header; libcurl signs it with the others.
  if (config_.service == "s3") add("X-Amz-Content-Sha256: " + global::GetSHA256(req.body));
  if (config_.signingTime) add("X-Amz-Date: " + AmzDate(config_.signingTime()));
  if (!config_.sessionToken.empty()) add("X-Amz-Security-Token: " + config_.sessionToken);
  const bool hasBody = req.method == "PUT" || req.method == "POST";
  if (hasBody && !hasContentType) add("Content-Type: application/octet-stream");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  const std::string sigv4 = "aws:amz:" + config_.region + ":" + config_.service;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, config_.accessKey.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, config_.secretKey.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(config_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  std::unique_ptr<curl_slist, SlistDeleter> connectTo;
  if (!config_.connectTo.empty()) {
    connectTo.reset(curl_slist_append(nullptr, config_.connectTo.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
  }
  if (config_.onRequestHead) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  }
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (hasBody) {
    // Posted fields (not a read callback): libcurl's signer hashes exactly these bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  std::string range;
  if (req.range) {
    range = std::to_string(req.range->first) + "-" + std::to_string(req.range->second);
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return remote::CancelledError();
  if (rc != CURLE_OK) return Error("S3 " + req.method + " " + req.bucket + "/" + req.key + ": " + curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

Status S3Client::PutObject(std::string_view bucket, std::string_view key, std::string_view body,
                           std::string_view contentType, const std::map<std::string, std::string>& metadata,
                           std::stop_token stop) const {
  S3Request req{"PUT", std::string(bucket), std::string(key), {}, body, std::nullopt};
  if (!contentType.empty()) req.headers.emplace_back("Content-Type", std::string(contentType));
  for (const auto& [name, value] : metadata) req.headers.emplace_back("X-Amz-Meta-" + name, value);
  auto resp = Send(req, std::move(stop));
  if (!resp) return resp.error();
  if (resp->status / 100 != 2) return ResponseError(req, *resp);
  return {};
}

Expected<ObjectHead> S3Client::HeadObject(std::string_view bucket, std::string_view key, std::stop_token stop) const {
  S3Request req{"HEAD", std::string(bucket), std::string(key), {}, {}, std::nullopt};
  auto resp = Send(req, std::move(stop));
  if (!resp) return resp.error();
  if (resp->status / 100 != 2) return ResponseError(req, *resp);
  ObjectHead head;
  if (auto it = resp->headers.find("content-length"); it != resp->headers.end()) {
    std::from_chars(it->second.data(), it->second.data() + it->second.size(), head.size);
  }
  if (auto it = resp->headers.find("last-modified"); it != resp->headers.end()) {
    head.lastModified = ParseHttpDate(it->second).value_or(std::chrono::system_clock::time_point{});
  }
  if (auto it = resp->headers.find("content-type"); it != resp->headers.end()) head.contentType = it->second;
  head.headers = std::move(resp->headers);
  return head;
}

Expected<std::string> S3Client::GetObject(std::string_view bucket, std::string_view key,
                                          std::optional<std::pair<std::int64_t, std::int64_t>> range,
                                          std::stop_token stop) const {
  S3Request req{"GET", std::string(bucket), std::string(key), {}, {}, range};
  auto resp = Send(req, std::move(stop));
  if (!resp) return resp.error();
  if (resp->status / 100 != 2) return ResponseError(req, *resp);
  if (range && resp->status != 206) {
    // A server that ignores the range sends the whole object: usable only from its start.
    if (range->first != 0) return Error("S3 GET " + req.bucket + "/" + req.key + ": range not honoured");
    const auto want = static_cast<std::size_t>(range->second - range->first + 1);
    if (resp->body.size() > want) resp->body.resize(want);
  }
  return std::move(resp->body);
}

Status S3Client::DeleteObject(std::string_view bucket, std::string_view key, std::stop_token stop) const {
  S3Request req{"DELETE", std::string(bucket), std::string(key), {}, {}, std::nullopt};
  auto resp = Send(req, std::move(stop));
  if (!resp) return resp.error();
  if (resp->status / 100 != 2) return ResponseError(req, *resp);
  return {};
}

}  // namespace tarvik::miniostorage
