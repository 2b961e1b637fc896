#include "internal/server/ext1c/agents.h"

#include "internal/server/wsapps/apps_socket.h"

namespace tarvik::ext1c {

websocket::SessionPtr AgentSession(const common::IProgram& prog, std::string_view key) {
  auto* hub = prog.AppsSocket();
  if (!hub) return nullptr;
  return hub->GetSession(key);
}

global::Status SendToAgent(const common::IProgram& prog, std::string_view key, const std::string& text) {
  if (prog.Config().Opts().DisabledAppWebsocket) return global::Error(std::string(kWebsocketsDisabled));
  auto* hub = prog.AppsSocket();
  // No hub yet: no agent is connected.
  if (!hub) return {};
  (void)hub->SendToKey(key, text);
  return {};
}

void WriteToAgent(const common::IProgram& prog, websocket::Session& session, const boost::json::value& message) {
  if (auto* hub = prog.AppsSocket()) (void)hub->Hub().WriteJSON(session, message);
}

}  // namespace tarvik::ext1c
