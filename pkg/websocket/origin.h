#pragma once
// The same-origin test of a handshake: a browser page of another site must not open a session
// that rides on the user's cookies; clients that send no Origin (agents, tools) are not affected.

#include <string_view>

#include "pkg/websocket/session.h"

namespace tarvik::websocket {

// True when the request has no Origin, or its Origin names the request's own Host (names
// compared without regard to case, an omitted port read as the scheme's default).
bool SameOrigin(const OpeningRequest& request);

}  // namespace tarvik::websocket
