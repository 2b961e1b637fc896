#pragma once
// One websocket connection as the hubs' handlers and senders see it: the opening request, the
// session keys (text names to text values) and a bounded outgoing queue.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::websocket {

// What is kept of the HTTP request that opened the session.
struct OpeningRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> Header(std::string_view name) const;
  std::string Host() const { return Header("Host").value_or(""); }
};

// Errors of writes to a session; their texts are what the error handlers log.
inline constexpr std::string_view kErrSessionClosed = "session is closed";
inline constexpr std::string_view kErrBufferFull = "session message buffer is full";

class Session {
public:
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const OpeningRequest& Request() const { return request_; }

  // Keys are read by broadcast filters in the senders' threads while the session's own handler
  // may set them, hence the lock.
  std::optional<std::string> Get(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Unset(std::string_view key);
  // True only when the key is present and equal: a session without the key never matches.
  bool Is(std::string_view key, std::string_view value) const;

  // Queues one text message. Fails with kErrSessionClosed after the end, or kErrBufferFull when
  // the queue is full (the new message is dropped, the queued ones stay).
  virtual global::Status Write(std::string text) = 0;
  // Ends the session (the disconnect handler runs once, from the session's own thread).
  virtual void Close() = 0;
  virtual bool Closed() const = 0;

protected:
  explicit Session(OpeningRequest request) : request_(std::move(request)) {}

private:
  OpeningRequest request_;
  mutable std::mutex keys_mu_;
  std::map<std::string, std::string, std::less<>> keys_;
};

}  // namespace tarvik::websocket
