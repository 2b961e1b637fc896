/*
 * Keeps the registry of live sessions by id, the id itself being stored in the session under
 * "session_id". Add and Remove both derive it through GetSessionId, so that key must not change
 * while the session is registered. Lookups and walks share the lock; changes take it alone.
 */
#include "pkg/websocket/session_manager.h"

#include <mutex>

#include "pkg/global/uuid.h"

namespace tarvik::websocket {

std::string SessionManager::GetSessionId(Session& s) {
  if (auto id = s.Get("session_id")) return *id;
  std::string id = global::NewUUID();
  s.Set("session_id", id);
  return id;
}

std::string SessionManager::Add(const SessionPtr& s) {
  std::string id = GetSessionId(*s);
  Set(id, s);
  return id;
}

// Removing a session that was never added is harmless to the map: it gets a fresh id, and erasing
// an unknown id does nothing.
std::string SessionManager::Remove(Session& s) {
  std::string id = GetSessionId(s);
  Delete(id);
  return id;
}

SessionPtr SessionManager::Get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionManager::Set(const std::string& id, SessionPtr s) {
  std::unique_lock lock(mu_);
  sessions_[id] = std::move(s);
}

void SessionManager::Delete(const std::string& id) {
  std::unique_lock lock(mu_);
  sessions_.erase(id);
}

size_t SessionManager::Len() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

// The copied pointers keep the sessions alive, so callers can work through the list without
// holding the lock.
std::vector<SessionPtr> SessionManager::All() const {
  std::shared_lock lock(mu_);
  std::vector<SessionPtr> all;
  all.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) all.push_back(s);
  return all;
}

// Both callbacks run under the shared lock, so they must not add or remove sessions on this
// thread: that would wait for the lock held here.
void SessionManager::Every(const Filter& filter, const Visitor& fn) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, s] : sessions_) {
    if (filter(*s)) fn(*s);
  }
}

// Stops at the first match in the map's order and tells whether there was one; the lock rule of
// Every applies here too.
bool SessionManager::Some(const Filter& filter, const Visitor& fn) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, s] : sessions_) {
    if (filter(*s)) {
      fn(*s);
      return true;
    }
  }
  return false;
}

}  // namespace tarvik::websocket
