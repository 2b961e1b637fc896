#include "internal/server/ext1c/agents.h"

#include "internal/server/wsapps/apps_socket.h"

namespace tarvik::ext1c {

websocket::SessionPtr AgentSession(const common::IProgram& prog, std::string_view key) {
  auto* hub = prog.AppsSocket();
  if (!hub) return nullptr;
  return hub->GetSession(key);
}

global::Expected<bool> AgentConnected(const common::IProgram& prog, std::string_view databaseId, std::string_view key,
                                      std::stop_token stop) {
  return prog.AgentConnected(std::move(stop), databaseId, key);
}

global::Status SendToAgent(const common::IProgram& prog, std::string_view databaseId, std::string_view key,
                           const std::string& text) {
  if (prog.Config().Opts().DisabledAppWebsocket) return global::Error(std::string(kWebsocketsDisabled));
  // Not sent (no relay of the database) is logged by the program; the hand-off stands, as for an
  // agent that is not connected.
  (void)prog.SendToAgent(databaseId, key, text);
  return {};
}

void WriteToAgent(const common::IProgram& prog, websocket::Session& session, const boost::json::value& message) {
  if (auto* hub = prog.AppsSocket()) (void)hub->Hub().WriteJSON(session, message);
}

}  // namespace tarvik::ext1c
