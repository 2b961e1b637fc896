/*
 * Passes a hub's public calls on to one shared HubCore, which holds the settings, the handlers,
 * the closed flag and the session registry. The handler setters only store a function there.
 * Broadcasts and Close go through the registry and act on each session by its own Write or Close.
 */
#include "pkg/websocket/websocket.h"

#include "pkg/global/json.h"
#include "pkg/websocket/hub_core.h"

namespace tarvik::websocket {

WebSocket::WebSocket(Settings settings) : core_(std::make_shared<HubCore>()) {
  core_->settings = std::move(settings);
}
// Sessions and the hub refer to each other; ending the sessions breaks that circle.
WebSocket::~WebSocket() {
  // A moved-from hub has a null core_ and nothing to close.
  if (core_) Close();
}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;

void WebSocket::HandleConnect(Visitor fn) { core_->on_connect = std::move(fn); }
void WebSocket::HandleDisconnect(Visitor fn) { core_->on_disconnect = std::move(fn); }
void WebSocket::HandleMessage(MessageHandler fn) { core_->on_message = std::move(fn); }
void WebSocket::HandleClose(CloseHandler fn) { core_->on_close = std::move(fn); }
void WebSocket::HandleError(ErrorHandler fn) { core_->on_error = std::move(fn); }

void WebSocket::Every(const Filter& filter, const Visitor& fn) const { core_->manager.Every(filter, fn); }
bool WebSocket::Some(const Filter& filter, const Visitor& fn) const { return core_->manager.Some(filter, fn); }

global::Status WebSocket::WriteJSON(Session& s, const boost::json::value& v) const {
  auto text = global::ToJson(v);
  if (!text) return text.error();
  return s.Write(std::move(*text));
}

global::Status WebSocket::Broadcast(const std::string& text) const {
  // The filter that takes every session keeps the closed check in one place, BroadcastFilter.
  return BroadcastFilter(text, [](Session&) { return true; });
}

global::Status WebSocket::BroadcastFilter(const std::string& text, const Filter& filter) const {
  if (core_->closed) return global::Error("websocket hub is closed");
  // Writes only queue; their failures (a full queue) reach the error handler of the session.
  core_->manager.Every(filter, [&](Session& s) { (void)s.Write(text); });
  return {};
}

SessionManager& WebSocket::Manager() { return core_->manager; }
const SessionManager& WebSocket::Manager() const { return core_->manager; }
const Settings& WebSocket::HubSettings() const { return core_->settings; }
size_t WebSocket::Len() const { return core_->manager.Len(); }

void WebSocket::Close() {
  // Set before the sessions end, so a broadcast that starts meanwhile is refused.
  core_->closed = true;
  // Goes over the list All() returns, not through Every, whose visitor must not remove sessions.
  for (auto& s : core_->manager.All()) s->Close();
}

}  // namespace tarvik::websocket
