#include "internal/server/gateway_path.h"

#include <boost/algorithm/string/predicate.hpp>

#include "gopkg/filestore/naming.h"

namespace tarvik::server {

std::optional<std::string> NormaliseProxyPath(std::string_view decoded) {
  const size_t start = decoded.find_first_not_of('/');
  // Cleaned as a relative path, a ".." that cannot be resolved stays in front.
  std::string cleaned = filestore::CleanPath(start == std::string_view::npos ? "" : decoded.substr(start));
  if (cleaned == ".." || cleaned.starts_with("../")) return std::nullopt;
  std::string out = cleaned == "." ? "/" : "/" + cleaned;
  const bool directory = decoded.ends_with("/") || decoded.ends_with("/.") || decoded.ends_with("/..");
  if (directory && !out.ends_with('/')) out += '/';
  return out;
}

bool NeedsAuthentication(std::string_view normalised) {
  std::string_view rest = normalised.substr(normalised.starts_with('/') ? 1 : 0);
  // A path parameter (";...") is part of no segment's name: many servers drop it before routing,
  // so "/api;x/items" would reach the service as "/api/items".
  return boost::algorithm::iequals(rest.substr(0, rest.find_first_of("/;")), "api");
}

}  // namespace tarvik::server
