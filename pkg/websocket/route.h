#pragma once
// The HTTP route of a hub: a websocket handshake request is handed over to the hub after the
// chain; any other request to the route is answered 400.

#include <string>

#include "pkg/httpserver/handler.h"
#include "pkg/websocket/websocket.h"

namespace tarvik::websocket {

// The hub outlives the router.
httpserver::Handler UpgradeRoute(std::string name, WebSocket& hub);

}  // namespace tarvik::websocket
