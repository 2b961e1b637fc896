#pragma once
// The registry of a hub's live sessions by their "session_id" key.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/websocket/session.h"

namespace tarvik::websocket {

using SessionPtr = std::shared_ptr<Session>;
using Filter = std::function<bool(Session&)>;
using Visitor = std::function<void(Session&)>;

class SessionManager {
public:
  // The session's "session_id"; a session without one gets a new random UUID stored there.
  static std::string GetSessionId(Session& s);

  std::string Add(const SessionPtr& s);  // GetSessionId, then Set
  std::string Remove(Session& s);        // GetSessionId, then Delete

  SessionPtr Get(const std::string& id) const;
  void Set(const std::string& id, SessionPtr s);
  void Delete(const std::string& id);
  size_t Len() const;
  std::vector<SessionPtr> All() const;

  // Filter and visitor run under the shared lock: they must not add or remove sessions.
  void Every(const Filter& filter, const Visitor& fn) const;
  // The first matching session in no defined order; false when none matched.
  bool Some(const Filter& filter, const Visitor& fn) const;

private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, SessionPtr> sessions_;
};

}  // namespace tarvik::websocket
