#pragma once
// The client address of a request: the peer, or what a trusted proxy says in "X-Forwarded-For"
// or "X-Real-IP" when forwarding headers are switched on.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::clientip {

// An IPv4 or IPv6 address; IPv4-mapped IPv6 addresses count as IPv4.
struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
  static std::optional<Address> Parse(std::string_view text);
};

struct Network {
  Address base;
  int bits = 0;
  bool Contains(const Address& a) const;
  // A single address (all its bits) or a CIDR range.
  static std::optional<Network> Parse(std::string_view text);
};

class Resolver {
public:
  // Entries are single addresses or CIDR ranges; the first entry that does not parse ends the list
  // (the entries before it stay in force). No entries: no proxy is trusted.
  Resolver(const std::vector<std::string>& trustedProxies, bool forwardedByClientIP);

  // peer: the connection's remote address (without port).
  std::string ClientIP(std::string_view peer, std::string_view xForwardedFor, std::string_view xRealIP) const;
  bool IsTrusted(const Address& a) const;

private:
  std::optional<std::string> FromHeader(std::string_view header) const;
  std::vector<Network> trusted_;
  bool forwarded_;
};

}  // namespace tarvik::clientip
