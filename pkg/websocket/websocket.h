#pragma once
// A websocket hub: accepts upgraded connections as asynchronous sessions (no thread per session),
// keeps them in a registry, and offers filtered iteration, JSON writes and broadcasts.

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/global/error.h"
#include "pkg/websocket/session.h"
#include "pkg/websocket/session_manager.h"

namespace tarvik::httpserver {
class UpgradedStream;
}

namespace tarvik::websocket {

using namespace std::chrono_literals;

struct Settings {
  size_t max_message_size = 512;           // a larger incoming message ends the session
  std::chrono::milliseconds handshake_timeout{0};  // for writing the handshake answer; 0: none
  std::chrono::milliseconds write_wait = 10s;      // each outgoing frame
  std::chrono::milliseconds pong_wait = 60s;       // read deadline, renewed by every pong
  std::chrono::milliseconds ping_period = 54s;     // below pong_wait, so a live peer keeps up
  size_t queue_size = 256;                         // outgoing messages queued per session
  // Refuses a handshake (answered 403) when it returns false; empty: every request is taken.
  std::function<bool(const OpeningRequest&)> allow_request;
  // Runs each message handler call, e.g. on a worker pool when the handler blocks on the
  // database; the session reads its next message only after the call. Empty: the handler runs on
  // the session's own I/O strand.
  std::function<void(std::function<void()>)> run_handler;
};

using MessageHandler = std::function<void(Session&, std::string_view text)>;
using CloseHandler = std::function<void(Session&, int code, std::string_view reason)>;
using ErrorHandler = std::function<void(Session&, const global::Error&)>;

struct HubCore;

class WebSocket {
public:
  explicit WebSocket(Settings settings = {});
  ~WebSocket();
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;

  // Handlers are set before the first Accept. Connect and disconnect register and remove the
  // session first, then call fn.
  void HandleConnect(Visitor fn);
  void HandleDisconnect(Visitor fn);
  void HandleMessage(MessageHandler fn);  // text frames only; binary frames are ignored
  void HandleClose(CloseHandler fn);      // the peer's close frame
  // Every end of reading (the peer's close included), a failed write, a dropped message.
  void HandleError(ErrorHandler fn);

  // Continues an upgraded connection: checks allow_request, answers the handshake and runs the
  // session on the stream's own executor.
  void Accept(std::unique_ptr<httpserver::UpgradedStream> upgraded);

  void Every(const Filter& filter, const Visitor& fn) const;
  bool Some(const Filter& filter, const Visitor& fn) const;

  // Encodes v with the program's JSON writer and queues it as one text message.
  global::Status WriteJSON(Session& s, const boost::json::value& v) const;
  // Queue text to every (every matching) session; a session whose queue is full loses it.
  // Fail only when the hub is closed.
  global::Status Broadcast(const std::string& text) const;
  global::Status BroadcastFilter(const std::string& text, const Filter& filter) const;

  SessionManager& Manager();
  const SessionManager& Manager() const;
  const Settings& HubSettings() const;
  size_t Len() const;
  // Ends every session; later broadcasts and accepts fail.
  void Close();

private:
  std::shared_ptr<HubCore> core_;
};

}  // namespace tarvik::websocket
