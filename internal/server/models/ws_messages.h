#pragma once
// The message records of the websocket hubs ("/ws-users", "/ws-apps") with their JSON forms and
// their reading from a received text.

#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/common/maint_state.h"
#include "pkg/global/error.h"

namespace tarvik::models {

// Every message on "/ws-users", both ways: "cmd" always written, "data" left out when absent.
struct WsUsersMessage {
  std::string Cmd;
  std::optional<boost::json::value> Data;
};

// Every message on "/ws-apps": all but "cmd" left out when empty.
struct WsAppsMessage {
  std::string Cmd;
  std::string Key;
  std::optional<boost::json::value> Data;
  std::string Err;
  std::string ErrDetailed;
};

// The maintenance notice on "/ws-users"; "data" is always written.
struct WSMaintMessage {
  std::string Cmd;
  common::MaintState Data;
};

// What the apps hub reads of an agent's exchange message: the fields of WsAppsMessage and
// "params" (text to text). The full record belongs to the exchange with the agents.
struct MessageAgent1C {
  WsAppsMessage Head;
  std::map<std::string, std::string> Params;
};

boost::json::value ToJsonValue(const WsUsersMessage& m);
boost::json::value ToJsonValue(const WsAppsMessage& m);
boost::json::value ToJsonValue(const WSMaintMessage& m);

// Decoding accepts an object (or null, which leaves the record empty); a text field holding
// another JSON type fails, naming the key; JSON null leaves a field empty.
global::Expected<WsUsersMessage> DecodeWsUsersMessage(std::string_view text);
global::Expected<WsAppsMessage> DecodeWsAppsMessage(std::string_view text);
global::Expected<MessageAgent1C> DecodeMessageAgent1C(std::string_view text);

}  // namespace tarvik::models
