/*
 * Tests which address counts as the client's when requests may pass through proxies. A resolver is
 * built from a trusted list and a forwarding switch, then given the peer address and two forwarded
 * values. Those values matter only if forwarding is on and the peer is trusted; otherwise the peer
 * itself is the answer.
 */
#include "pkg/clientip/clientip.h"

#include <gtest/gtest.h>

namespace tarvik::clientip {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> trusted;
  bool forwarded;
  const char* peer;
  const char* xff;
  const char* xreal;
  const char* want;
};

TEST(ClientIP, Resolution) {
  const Case cases[] = {
      {"no forwarding", {"10.0.0.0/8"}, false, "10.0.0.1", "1.2.3.4", "", "10.0.0.1"},
      {"forwarding without trusted list", {}, true, "10.0.0.1", "1.2.3.4", "", "10.0.0.1"},
      {"untrusted peer", {"10.0.0.0/8"}, true, "192.0.2.9", "1.2.3.4", "", "192.0.2.9"},
      {"trusted peer", {"10.0.0.0/8"}, true, "10.0.0.1", "1.2.3.4", "", "1.2.3.4"},
      {"right-most untrusted", {"10.0.0.0/8"}, true, "10.0.0.1", "5.6.7.8, 1.2.3.4, 10.1.1.1", "", "1.2.3.4"},
      {"all trusted gives left-most", {"10.0.0.0/8"}, true, "10.0.0.1", "10.9.9.9, 10.1.1.1", "", "10.9.9.9"},
      {"unparsable counts as absent", {"10.0.0.0/8"}, true, "10.0.0.1", "1.2.3.4, junk", "", "10.0.0.1"},
      {"real ip after bad forwarded-for", {"10.0.0.0/8"}, true, "10.0.0.1", "junk", "7.7.7.7", "7.7.7.7"},
      {"single address entry", {"10.0.0.1"}, true, "10.0.0.1", "1.2.3.4", "", "1.2.3.4"},
      {"bad entry ends the list", {"10.0.0.1", "nonsense", "192.0.2.9"}, true, "192.0.2.9", "1.2.3.4", "", "192.0.2.9"},
      {"entries before a bad one stay", {"10.0.0.1", "nonsense"}, true, "10.0.0.1", "1.2.3.4", "", "1.2.3.4"},
      {"ipv6 range", {"fd00::/8"}, true, "fd00::1", "2001:db8::5", "", "2001:db8::5"},
      {"mapped ipv4 peer", {"127.0.0.1"}, true, "::ffff:127.0.0.1", "1.2.3.4", "", "1.2.3.4"},
  };
  for (const auto& c : cases) {
    Resolver r(c.trusted, c.forwarded);
    EXPECT_EQ(r.ClientIP(c.peer, c.xff, c.xreal), c.want) << c.name;
  }
}

TEST(Network, PrefixBits) {
  // A /25 splits the last byte: 0 to 127 are inside, 128 is the first outside.
  Resolver r({"192.168.1.0/25"}, true);
  EXPECT_TRUE(r.IsTrusted(*Address::Parse("192.168.1.127")));
  EXPECT_FALSE(r.IsTrusted(*Address::Parse("192.168.1.128")));
  EXPECT_FALSE(Address::Parse("1.2.3").has_value());
}

}  // namespace
}  // namespace tarvik::clientip
