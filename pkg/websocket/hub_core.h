#pragma once
// What a hub shares with its sessions; the sessions keep it alive until their end.

#include <atomic>

#include "pkg/websocket/websocket.h"

namespace tarvik::websocket {

struct HubCore {
  Settings settings;
  SessionManager manager;
  Visitor on_connect;
  Visitor on_disconnect;
  MessageHandler on_message;
  CloseHandler on_close;
  ErrorHandler on_error;
  std::atomic<bool> closed{false};

  void Error(Session& s, const global::Error& e) const {
    if (on_error) on_error(s, e);
  }
};

}  // namespace tarvik::websocket
