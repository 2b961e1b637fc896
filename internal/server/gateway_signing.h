#pragma once
// The gateway's signatures: HMAC-SHA256 over the timestamp's byte form, the method, the decoded
// path and the body towards a microservice, and over the timestamp and body of its answer.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::server {

// The number as an unsigned big-endian integer in the fewest bytes (absolute value; zero: none).
std::string TimestampBytes(int64_t t);

// "v1=" and 64 lower-case hex digits.
std::string SignGatewayRequest(std::string_view secret, int64_t timestamp, std::string_view method,
                               std::string_view decodedPath, std::string_view body);

// The timestamp text must be a decimal 64-bit integer; the comparison takes the same time
// wherever the first difference lies.
bool VerifyMicroserviceSignature(std::string_view secret, std::string_view timestamp, std::string_view body,
                                 std::string_view signature);

}  // namespace tarvik::server
