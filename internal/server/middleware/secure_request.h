#pragma once
// Whether a request reached the client side over https: directly over TLS, or through a trusted
// proxy that says so. Cookies the server sets are marked "Secure" then.

#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::middleware {

// True over TLS, or when forwarding headers are switched on ("http.forwardedByClientIP"), the
// direct peer is one of "http.trustedProxies" and its "X-Forwarded-Proto" says https.
bool RequestIsSecure(const httpserver::Context& c, const settings::Config& config);

}  // namespace tarvik::middleware
