/*
 * Builds the handler that tells a websocket handshake from other requests by two headers, then
 * passes the upgraded connection to the hub.
 */
#include "pkg/websocket/route.h"

#include <boost/algorithm/string/case_conv.hpp>

#include "pkg/httpserver/context.h"
#include "pkg/httpserver/upgraded_stream.h"

namespace tarvik::websocket {
namespace {

// Looks for a substring because Connection may be a list such as "keep-alive, Upgrade"; only value
// is lowercased, so token must be given in lower case.
bool HasToken(std::string value, std::string_view token) {
  boost::algorithm::to_lower(value);
  return value.find(token) != std::string::npos;
}

}  // namespace

httpserver::Handler UpgradeRoute(std::string name, WebSocket& hub) {
  return httpserver::Named(std::move(name), [&hub](httpserver::Context& c) {
    if (!HasToken(c.Header("Upgrade"), "websocket") || !HasToken(c.Header("Connection"), "upgrade")) {
      c.String(400, "Bad Request");
      return;
    }
    c.Upgrade([&hub](std::unique_ptr<httpserver::UpgradedStream> upgraded) { hub.Accept(std::move(upgraded)); });
  });
}

}  // namespace tarvik::websocket
