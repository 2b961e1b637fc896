/*
 * Decides which address counts as the client of a request. The Resolver parses its proxy list
 * once, and ClientIP then consults the headers if forwarding is on and the peer itself is in that
 * list. Addresses are reduced to bytes plus a family flag, so the same address written in
 * different ways compares equal.
 */
#include "pkg/clientip/clientip.h"

#include <arpa/inet.h>

#include <cstring>

namespace tarvik::clientip {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Network> Network::Parse(std::string_view entry) {
  size_t slash = entry.find('/');
  auto addr = Address::Parse(entry.substr(0, slash));
  if (!addr) return std::nullopt;
  // The limit follows the parsed family: an IPv4-mapped base counts as IPv4, so a prefix above 32
  // is refused for it, even one written in IPv6 terms such as /104.
  int max = addr->v4 ? 32 : 128;
  int bits = max;
  if (slash != std::string_view::npos) {
    std::string_view b = entry.substr(slash + 1);
    // At most three digits are read, so bits stays below 1000 and cannot overflow before the range
    // check.
    if (b.empty() || b.size() > 3) return std::nullopt;
    bits = 0;
    for (char c : b) {
      if (c < '0' || c > '9') return std::nullopt;
      bits = bits * 10 + (c - '0');
    }
    if (bits > max) return std::nullopt;
  }
  return Network{*addr, bits};
}

// The text must be a bare address: a port, brackets or spaces make both attempts fail.
std::optional<Address> Address::Parse(std::string_view text) {
  std::string s(text);
  Address a;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    a.v4 = true;
    std::memcpy(a.bytes.data(), &v4, 4);
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(&v6, kMapped, 12) == 0) {
      a.v4 = true;
      std::memcpy(a.bytes.data(), reinterpret_cast<const uint8_t*>(&v6) + 12, 4);
    } else {
      std::memcpy(a.bytes.data(), &v6, 16);
    }
    return a;
  }
  return std::nullopt;
}

bool Network::Contains(const Address& a) const {
  if (a.v4 != base.v4) return false;
  int full = bits / 8;
  if (std::memcmp(a.bytes.data(), base.bytes.data(), static_cast<size_t>(full)) != 0) return false;
  int rest = bits % 8;
  // Needed for full-length prefixes too: with 128 bits, full is 16 and the read below would pass
  // the end of the array.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a.bytes[static_cast<size_t>(full)] & mask) == (base.bytes[static_cast<size_t>(full)] & mask);
}

Resolver::Resolver(const std::vector<std::string>& trustedProxies, bool forwardedByClientIP) : forwarded_(forwardedByClientIP) {
  for (const auto& entry : trustedProxies) {
    // Blanks around an entry are allowed, but an empty entry does not parse and so ends the list
    // as well.
    auto net = Network::Parse(Trim(entry));
    if (!net) break;
    trusted_.push_back(*net);
  }
}

bool Resolver::IsTrusted(const Address& a) const {
  for (const auto& n : trusted_) {
    if (n.Contains(a)) return true;
  }
  return false;
}

std::optional<std::string> Resolver::FromHeader(std::string_view header) const {
  if (header.empty()) return std::nullopt;
  std::vector<std::string_view> items;
  size_t pos = 0;
  while (true) {
    size_t comma = header.find(',', pos);
    // Nothing between two commas still makes an item, an empty one, which fails to parse if the
    // walk reaches it.
    items.push_back(Trim(header.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // From the right: the first address that is no trusted proxy; the left-most when all are.
  for (size_t i = items.size(); i-- > 0;) {
    auto a = Address::Parse(items[i]);
    // A bad item discards the whole header, and ClientIP moves on to its next source. Items
    // further left than the answer are not parsed.
    if (!a) return std::nullopt;
    if (i == 0 || !IsTrusted(*a)) return std::string(items[i]);
  }
  return std::nullopt;
}

std::string Resolver::ClientIP(std::string_view peer, std::string_view xForwardedFor, std::string_view xRealIP) const {
  if (forwarded_) {
    auto p = Address::Parse(peer);
    // Headers from a peer outside the list are ignored. A peer that does not parse is not trusted
    // either, and its text is returned unchanged.
    if (p && IsTrusted(*p)) {
      if (auto ip = FromHeader(xForwardedFor)) return *ip;
      if (auto ip = FromHeader(xRealIP)) return *ip;
    }
  }
  return std::string(peer);
}

}  // namespace tarvik::clientip
