/*
 * Turns 16 random bytes into lower-case hex after fixing six bits; a failed draw throws rather
 * than returning an Error.
 */
#include "pkg/global/uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tarvik::global {

std::string NewUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Byte 0xFF becomes 0xBF, so the digit after the third hyphen is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Gives digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace tarvik::global
