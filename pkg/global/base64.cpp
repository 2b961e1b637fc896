/*
 * Converts bytes to padded Base64 and back, using a character's position in one table as its
 * six-bit value.
 */
#include "pkg/global/base64.h"

#include <cstdint>

namespace tarvik::global {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (size_t rest = in.size() - i; rest > 0) {
    // One or two bytes are left; the missing ones count as zero bits, so "M" gives "TQ==".
    uint32_t n = uint8_t(in[i]) << 16;
    if (rest == 2) n |= uint8_t(in[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Expected<std::string> Base64Decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '=') {
      // Fill may stand only in the last two places of a text whose length is a multiple of four.
      if (i + 2 < in.size() || (i + 1 < in.size() && in[i + 1] != '=') || in.size() % 4 != 0)
        return Error("illegal base64 data at input byte " + std::to_string(i));
      ++pad;
      continue;
    }
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos || pad > 0) return Error("illegal base64 data at input byte " + std::to_string(i));
    // acc is not cleared: after two characters it holds 12 bits, of which eight go out and four
    // wait. Older bits simply fall off the top.
    acc = (acc << 6) | uint32_t(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xff));
    }
  }
  // Names the start of the incomplete group: six characters report byte 4.
  if (in.size() % 4 != 0) return Error("illegal base64 data at input byte " + std::to_string(in.size() / 4 * 4));
  return out;
}

}  // namespace tarvik::global
