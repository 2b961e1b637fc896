#pragma once
// The message records of the websocket hubs ("/ws-users", "/ws-apps") with their JSON forms and
// their reading from a received text.

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One search attempt of an agent before it saves: every member left out when empty.
struct FoundCase {
  std::map<std::string, std::string> FindCase;
  std::optional<boost::json::value> FoundData;
  int64_t CntFoundObj = 0;
};

// An exchange message with a 1C agent ("request" to it, "response" from it): the members of
// WsAppsMessage at the top level, then these, every one left out when empty. Maps are written
// with their keys in order.
struct MessageAgent1C {
  WsAppsMessage Head;
  std::map<std::string, std::string> Headers;
  std::map<std::string, std::string> Params;
  std::vector<std::map<std::string, std::string>> FindCases;
  std::map<std::string, std::string> LastQuery;
  std::string LastQueryMethod;
  std::string CorrectMethod;
  std::string MainMethod;
  std::optional<boost::json::value> DataMain;
  std::optional<boost::json::value> DataUpdate;
  std::optional<boost::json::value> DataBefore;
  std::vector<FoundCase> FoundCases;
  int64_t CntFoundObj = 0;
  bool NeedCreate = false;
  std::string Url;
};

// The data of "set_settings": the 1C service an agent talks to; the three texts always written.
struct AgentConfig {
  std::string Url;
  std::string Username;
  std::string Password;
};

boost::json::value ToJsonValue(const WsUsersMessage& m);
boost::json::value ToJsonValue(const WsAppsMessage& m);
boost::json::value ToJsonValue(const WSMaintMessage& m);
boost::json::value ToJsonValue(const MessageAgent1C& m);
boost::json::value ToJsonValue(const AgentConfig& c);

// Decoding accepts an object (or null, which leaves the record empty); a field holding another
// JSON type than its own fails, naming the key (an integer must be a whole number, a text map's
// values texts); JSON null leaves a field empty; unknown members are dropped.
global::Expected<WsUsersMessage> DecodeWsUsersMessage(std::string_view text);
global::Expected<WsAppsMessage> DecodeWsAppsMessage(std::string_view text);
global::Expected<MessageAgent1C> DecodeMessageAgent1C(std::string_view text);

}  // namespace tarvik::models
