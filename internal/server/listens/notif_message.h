#pragma once
// The payload of "notification_document_flow" and the websocket message made of it.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::listens {

struct NotifMessage {
  std::string Cmd;                          // the command the web client receives ("tasks.add")
  std::optional<boost::json::value> Data;   // handed on; none when absent or null
  std::string IdPers;                       // the one user it is for
  std::string IdObj;                        // the object concerned
  std::string IdVos;                        // set: the database builds the message instead
};

// A JSON object, or null for the empty message; a text key holding another kind fails.
global::Expected<NotifMessage> DecodeNotifMessage(std::string_view payload);

// The message without its addressing: "cmd", and "data" when present, its object keys sorted and
// its numbers written as doubles, as a generic JSON round trip leaves them (the web client reads
// them so).
global::Expected<std::string> WebsocketMessage(const NotifMessage& m);

}  // namespace tarvik::listens
