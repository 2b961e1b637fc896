#pragma once
// What a "minio" connection URL carries, and the URL form itself:
// minio://ACCESS:SECRET@host:port/bucket/prefix?region=R&secure=1

#include <string>
#include <string_view>

#include "pkg/global/error.h"
#include "pkg/global/text.h"

namespace tarvik::miniostorage {

inline constexpr std::string_view kScheme = "minio";
inline constexpr std::string_view kDefaultRegion = "us-east-1";

struct Config {
  std::string Endpoint;  // host and optional port, no scheme
  std::string AccessKeyID;
  std::string SecretKey;
  std::string Token;  // session token, may be empty
  std::string BucketName;
  std::string Prefix;  // key prefix inside the bucket, may be empty
  std::string Region;
  bool Secure = false;  // TLS
};

// Errors never carry the URL: it holds the secret key.
global::Expected<Config> NewConfig(std::string_view url);

// A non-empty token travels as the query key "token" (read back by NewConfig), so a session
// credential is never dropped on the way.
std::string ConnString(std::string_view endpoint, std::string_view accessKey, std::string_view secretKey,
                       std::string_view token, std::string_view bucket, std::string_view prefix,
                       std::string_view region, bool secure);

using global::PercentEncode;

// The truth texts of the URL's "secure" key.
global::Expected<bool> ParseBool(std::string_view text);

}  // namespace tarvik::miniostorage
