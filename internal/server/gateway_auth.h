#pragma once
// Who calls a microservice: the media-session cookie, then a bearer token of the request's
// database, then an application token; the lookups follow the request's cancellation.

#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::server {

// Sets the caller's context keys and returns true, or answers the refusal and returns false.
bool AuthenticateMicroservice(httpserver::Context& c, const settings::Config& config, const tukan::Tukan& tukan);

}  // namespace tarvik::server
