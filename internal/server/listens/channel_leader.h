#pragma once
// Which of the servers that share a database does the work a notification asks for once, when
// every one of them hears it: the one whose listening connection holds a session advisory lock.
// The lock is tried on that connection when such work comes and it is not yet held; it ends
// with the connection (a reconnect, a stop, a crash), and another server takes it at its next
// try. The websocket side is no business of it: each server still serves its own sessions.

#include <mutex>

#include "internal/server/dbpg/advisory_keys.h"
#include "pkg/global/error.h"

struct pg_conn;

namespace tarvik::listens {

class ChannelLeader {
public:
  explicit ChannelLeader(dbpg::AdvisoryKey key) : key_(key) {}

  // The listener's afterConnect: a new cycle's connection, on which the lock is not held yet.
  global::Status Connected(pg_conn* conn);

  // Whether this server leads: true while the lock is held, else it is tried; a failed try is
  // false (the listener finds a broken connection by itself). Call it from the listener's
  // handler, which runs on the cycle's connection Connected was given.
  bool Lead();

private:
  const dbpg::AdvisoryKey key_;
  std::mutex mu_;
  pg_conn* conn_ = nullptr;
  bool held_ = false;
};

}  // namespace tarvik::listens
