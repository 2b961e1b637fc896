#pragma once
// The S3 stand-in the test script starts (s3rver on 127.0.0.1): its address and credentials.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarvik::testing {

struct S3StandIn {
  std::string endpoint;  // host:port, no scheme
  std::string bucket, accessKey, secret;
};

// Fails the calling test when the script did not start the stand-in.
inline std::optional<S3StandIn> GetS3StandIn() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  S3StandIn s{env("TARVIK_TEST_S3"), env("TARVIK_TEST_S3_BUCKET"), env("TARVIK_TEST_S3_ACCESS_KEY"),
              env("TARVIK_TEST_S3_SECRET")};
  if (s.endpoint.empty() || s.bucket.empty()) {
    ADD_FAILURE() << "TARVIK_TEST_S3 is not set: run the tests through scripts/test.sh (make test)";
    return std::nullopt;
  }
  if (s.endpoint.rfind("http://", 0) == 0) s.endpoint.erase(0, 7);
  return s;
}

}  // namespace tarvik::testing
