/*
 * Header lookup for the opening request, and the session's key store, whose methods each take the
 * same lock for their whole run.
 */
#include "pkg/websocket/session.h"

#include <boost/algorithm/string/predicate.hpp>

namespace tarvik::websocket {

std::optional<std::string> OpeningRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (boost::algorithm::iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Returns a copy, so the result stays valid when another thread changes or removes the key.
std::optional<std::string> Session::Get(std::string_view key) const {
  std::lock_guard lock(keys_mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void Session::Set(std::string key, std::string value) {
  std::lock_guard lock(keys_mu_);
  keys_.insert_or_assign(std::move(key), std::move(value));
}

void Session::Unset(std::string_view key) {
  std::lock_guard lock(keys_mu_);
  if (auto it = keys_.find(key); it != keys_.end()) keys_.erase(it);
}

// Compares under the lock without copying the value, unlike Get followed by a comparison.
bool Session::Is(std::string_view key, std::string_view value) const {
  std::lock_guard lock(keys_mu_);
  auto it = keys_.find(key);
  return it != keys_.end() && it->second == value;
}

}  // namespace tarvik::websocket
