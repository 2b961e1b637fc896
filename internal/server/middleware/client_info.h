#pragma once
// Who is calling: the client address, the browser, system and device read from the User-Agent,
// and the address's location, stored under "client_info" for every request.

#include "internal/server/models/client_info.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::middleware {

// Reads the client info of a request; an empty record when the middleware has not run.
models::ClientInfo RequestClientInfo(const httpserver::Context& c);
// The record of a request with the given address and agent (location when geo is open).
models::ClientInfo MakeClientInfo(geo::GeoDB* geo, std::string ip, std::string userAgent);

// geo may be null (no GeoIP database open): "geo" then stays empty.
httpserver::Handler ClientInfo(geo::GeoDB* geo);

}  // namespace tarvik::middleware
