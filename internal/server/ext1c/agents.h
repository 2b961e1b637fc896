#pragma once
// The 1C agents as the servers of a database reach them: the sessions of a "/ws-apps" hub, known
// by their application key, on this server or on another one serving the database (the program
// relays to it). Whether an agent is connected and sending to it are decided here alone.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/global/error.h"
#include "pkg/websocket/websocket.h"

namespace tarvik::ext1c {

// The error of a send while the apps hub is switched off.
inline constexpr std::string_view kWebsocketsDisabled = "websockets disabled in settings";

// The session of the agent with the key, none when no agent with it is connected here.
websocket::SessionPtr AgentSession(const common::IProgram& prog, std::string_view key);

// Whether an agent with the key is connected to a server of the database, this one or another.
global::Expected<bool> AgentConnected(const common::IProgram& prog, std::string_view databaseId, std::string_view key,
                                      std::stop_token stop = {});

// Queues text to every agent session of the key in the database, here or, through the relay, on
// the server that holds it. Success also when none holds it (the hand-off is all that is
// recorded); kWebsocketsDisabled with "disabledAppWebsocket".
global::Status SendToAgent(const common::IProgram& prog, std::string_view databaseId, std::string_view key,
                           const std::string& text);

// Writes the message to that one agent session; the write's outcome is not waited for.
void WriteToAgent(const common::IProgram& prog, websocket::Session& session, const boost::json::value& message);

}  // namespace tarvik::ext1c
