#pragma once
// A small S3 client over libcurl: path-style addresses, static credentials, requests signed with
// AWS Signature Version 4 by libcurl's own signer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::miniostorage {

struct S3ClientConfig {
  std::string endpoint;  // base address with scheme: "http://127.0.0.1:9000"
  std::string accessKey;
  std::string secretKey;
  std::string sessionToken;
  std::string region;               // empty: us-east-1
  std::string service = "s3";       // the signing service name
  std::chrono::seconds timeout{300};  // whole transfer
  // Signing time; unset: libcurl's clock. Sent as X-Amz-Date, which libcurl signs with.
  std::function<std::chrono::system_clock::time_point()> signingTime;
  // Test hooks: a CURLOPT_CONNECT_TO entry, and a sink for the request head as sent.
  std::string connectTo;
  std::function<void(std::string_view)> onRequestHead;
};

struct S3Request {
  std::string method;  // GET, HEAD, PUT, DELETE
  std::string bucket;
  std::string key;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  std::optional<std::pair<std::int64_t, std::int64_t>> range;  // inclusive byte positions
  // When set, the body of a 2xx answer is handed over as it arrives instead of being collected;
  // returning false aborts the transfer. Other answers keep their body for the error text.
  std::function<bool(std::string_view)> onBody{};
};

struct S3Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct ObjectHead {
  std::int64_t size = 0;
  std::chrono::system_clock::time_point lastModified;
  std::string contentType;
  std::map<std::string, std::string> headers;
};

class S3Client {
public:
  explicit S3Client(S3ClientConfig config);

  // Any answer that arrives; the stop token aborts the transfer.
  global::Expected<S3Response> Send(const S3Request& request, std::stop_token stop = {}) const;

  global::Status PutObject(std::string_view bucket, std::string_view key, std::string_view body,
                           std::string_view contentType, const std::map<std::string, std::string>& metadata,
                           std::stop_token stop = {}) const;
  global::Expected<ObjectHead> HeadObject(std::string_view bucket, std::string_view key, std::stop_token stop = {}) const;
  // range: inclusive byte positions.
  global::Expected<std::string> GetObject(std::string_view bucket, std::string_view key,
                                          std::optional<std::pair<std::int64_t, std::int64_t>> range = std::nullopt,
                                          std::stop_token stop = {}) const;
  global::Status DeleteObject(std::string_view bucket, std::string_view key, std::stop_token stop = {}) const;

  std::string ObjectUrl(std::string_view bucket, std::string_view key) const;

private:
  S3ClientConfig config_;
};

// "S3 GET bucket/key: status 404 NoSuchKey: The specified key does not exist."
global::Error ResponseError(const S3Request& request, const S3Response& response);

// "20150830T123600Z"
std::string AmzDate(std::chrono::system_clock::time_point t);
// RFC 7231 dates ("Sun, 30 Aug 2015 12:36:00 GMT"); nullopt when unreadable.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace tarvik::miniostorage
