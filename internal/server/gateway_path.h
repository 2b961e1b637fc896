#pragma once
// The path a gateway request is decided and forwarded on: the decoded rest of the request path
// with its dot segments resolved and repeated slashes collapsed, so "/static/../api/items",
// "//api/items" and "/%61pi/items" all read as "/api/items".

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::server {

// decoded begins with "/"; a trailing "/" (also one implied by a last "." or "..") is kept.
// Nothing when the path climbs above its start: it would leave the microservice's base path.
std::optional<std::string> NormaliseProxyPath(std::string_view decoded);

// The caller is authenticated for every path under "/api", its name in any case, with or without
// a path parameter (";...") on it.
bool NeedsAuthentication(std::string_view normalised);

}  // namespace tarvik::server
