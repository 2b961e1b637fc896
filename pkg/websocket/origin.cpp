/*
 * Decides whether a handshake comes from a page of the same site by comparing host and port of the
 * Origin header with those of Host.
 */
#include "pkg/websocket/origin.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <string>

namespace tarvik::websocket {
namespace {

struct Authority {
  std::string host;
  std::string port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; an omitted port becomes default_port.
Authority SplitAuthority(std::string_view a, std::string_view default_port) {
  Authority out;
  size_t colon = std::string_view::npos;
  // The colons inside a bracketed IPv6 address are skipped: "[::1]:8080" gives host "[::1]",
  // brackets kept, and port "8080".
  if (!a.empty() && a.front() == '[') {
    size_t end = a.find(']');
    if (end != std::string_view::npos && end + 1 < a.size() && a[end + 1] == ':') colon = end + 1;
  } else {
    colon = a.rfind(':');
  }
  out.host = boost::algorithm::to_lower_copy(std::string(a.substr(0, colon)));
  out.port = colon == std::string_view::npos ? std::string(default_port) : std::string(a.substr(colon + 1));
  return out;
}

}  // namespace

bool SameOrigin(const OpeningRequest& request) {
  auto origin = request.Header("Origin");
  if (!origin) return true;
  std::string_view o = *origin;
  size_t sep = o.find("://");
  if (sep == std::string_view::npos) return false;  // "null" and other opaque origins
  std::string scheme = boost::algorithm::to_lower_copy(std::string(o.substr(0, sep)));
  std::string_view default_port = scheme == "https" || scheme == "wss" ? "443" : "80";
  std::string_view rest = o.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  Authority from = SplitAuthority(rest, default_port);
  Authority to = SplitAuthority(request.Host(), default_port);
  // The empty check keeps an Origin without a host from matching a request without a Host.
  return !from.host.empty() && from.host == to.host && from.port == to.port;
}

}  // namespace tarvik::websocket
