/*
 * Resolves a microservice's redirect against the URL that was requested and, by comparing host and
 * port as text, either moves it below the gateway's prefix or returns it resolved and marked as
 * not local.
 */
#include "internal/server/gateway_redirect.h"

#include <boost/url.hpp>

namespace tarvik::server {

std::optional<Redirect> RewriteRedirect(std::string_view location, std::string_view outgoingUrl, std::string_view targetHost,
                                        std::string_view targetPath, std::string_view prefix, std::string_view scheme,
                                        std::string_view clientHost) {
  auto ref = boost::urls::parse_uri_reference(location);
  auto base = boost::urls::parse_uri(outgoingUrl);
  if (!ref || !base) return std::nullopt;
  boost::urls::url resolved;
  if (auto r = boost::urls::resolve(*base, *ref, resolved); !r) return std::nullopt;

  std::string host(resolved.encoded_host_and_port());
  // The text must match in full: "svc:80" and "svc" count as two hosts, whatever the scheme.
  if (host != targetHost) return Redirect{false, std::string(resolved.buffer())};

  std::string path = resolved.path();
  // With targetPath "/base/" and prefix "/apps/shop/", "/base/items/2" ends up as
  // "/apps/shop/items/2".
  if (!targetPath.empty() && std::string_view(path).starts_with(targetPath)) path.erase(0, targetPath.size());
  std::string out = std::string(scheme) + "://" + std::string(clientHost) + std::string(prefix) + path;
  if (resolved.has_query()) out += "?" + std::string(resolved.encoded_query());
  if (resolved.has_fragment()) out += "#" + std::string(resolved.encoded_fragment());
  return Redirect{true, out};
}

}  // namespace tarvik::server
