#include "internal/server/middleware/secure_request.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "pkg/clientip/clientip.h"

namespace tarvik::middleware {

bool RequestIsSecure(const httpserver::Context& c, const settings::Config& config) {
  if (c.IsTLS()) return true;
  const auto& http = config.Opts().HTTP;
  if (!http.ForwardedByClientIP || http.TrustedProxies.empty()) return false;
  // A chain of proxies appends its hops; the first one names what the client used.
  std::string proto = c.Header("X-Forwarded-Proto");
  proto = proto.substr(0, proto.find(','));
  boost::algorithm::trim(proto);
  if (!boost::algorithm::iequals(proto, "https")) return false;
  auto peer = clientip::Address::Parse(c.RemoteIP());
  return peer && clientip::Resolver(http.TrustedProxies, http.ForwardedByClientIP).IsTrusted(*peer);
}

}  // namespace tarvik::middleware
