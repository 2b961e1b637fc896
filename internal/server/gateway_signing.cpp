/*
 * Signs requests and checks answers through one routine, Mac, which joins its parts in the given
 * order with the timestamp's bytes first. Both sides must build identical bytes, so changing the
 * order or form of a part breaks every existing peer.
 */
#include "internal/server/gateway_signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "pkg/global/text.h"

namespace tarvik::server {
namespace {

std::string Mac(std::string_view secret, std::initializer_list<std::string_view> parts) {
  std::string data;
  for (auto p : parts) data.append(p);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return "v1=" + global::HexLower(md, len);
}

}  // namespace

std::string TimestampBytes(int64_t t) {
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t u = t < 0 ? static_cast<uint64_t>(-(t + 1)) + 1 : static_cast<uint64_t>(t);
  std::string out;
  // The low byte is taken first and later ones go in front: 1700000000 (0x6553F100) gives the
  // bytes 65 53 F1 00.
  while (u > 0) {
    out.insert(out.begin(), static_cast<char>(u & 0xFF));
    u >>= 8;
  }
  return out;
}

std::string SignGatewayRequest(std::string_view secret, int64_t timestamp, std::string_view method,
                               std::string_view decodedPath, std::string_view body) {
  return Mac(secret, {TimestampBytes(timestamp), method, decodedPath, body});
}

bool VerifyMicroserviceSignature(std::string_view secret, std::string_view timestamp, std::string_view body,
                                 std::string_view signature) {
  int64_t t = 0;
  const char* end = timestamp.data() + timestamp.size();
  auto [ptr, ec] = std::from_chars(timestamp.data(), end, t);
  // from_chars stops at the first non-digit, so ptr != end refuses "12x"; a leading space or "+"
  // fails as well.
  if (timestamp.empty() || ec != std::errc() || ptr != end) return false;
  std::string want = Mac(secret, {TimestampBytes(t), body});
  // CRYPTO_memcmp reads the same length from both sides, so unequal sizes must leave before it.
  if (want.size() != signature.size()) return false;
  return CRYPTO_memcmp(want.data(), signature.data(), want.size()) == 0;
}

}  // namespace tarvik::server
