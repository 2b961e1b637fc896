/*
 * Keeps the current connection and whether its lock was won under one mutex, so Connected cannot
 * swap the connection while Lead is trying it.
 */
#include "internal/server/listens/channel_leader.h"

#include "internal/server/dbpg/advisory_lock.h"

namespace tarvik::listens {

global::Status ChannelLeader::Connected(pg_conn* conn) {
  std::lock_guard lock(mu_);
  conn_ = conn;
  held_ = false;
  return {};
}

bool ChannelLeader::Lead() {
  std::lock_guard lock(mu_);
  if (held_) return true;
  if (!conn_) return false;
  auto got = dbpg::TryAdvisoryLock(conn_, key_);
  held_ = got && *got;
  return held_;
}

}  // namespace tarvik::listens
