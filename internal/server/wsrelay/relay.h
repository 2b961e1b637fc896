#pragma once
// The websocket relay of one database: several servers may serve the same database, and each
// holds only its own websocket sessions. A message meant also for sessions of the others is
// published on the database's channel kChannel, on a connection of the relay's own that listens
// to it; every other server delivers what it hears to its own sessions exactly as a local
// message (a server skips its own by its instance id).
//
// The same connection carries the presence of the agents of "/ws-apps": while an agent's
// websocket is open on this server, the connection holds the shared advisory lock of the
// agent's key (dbpg::AgentPresenceKey); another server that cannot take that lock exclusively
// knows the agent is connected somewhere. The locks end with the connection, so a server that
// stops, crashes or reconnects leaves no stale presence; after a reconnect the relay takes the
// locks of the agents still connected again.

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/wsrelay/relay_message.h"
#include "pkg/global/error.h"
#include "pkg/pgxlisten/listener.h"
#include "pkg/pgxlisten/mailbox.h"

namespace spdlog {
class logger;
}

namespace tarvik::wsrelay {

struct RelayHooks {
  // Hands a message another server published to this server's own sessions.
  std::function<void(const Target& target, const std::string& text)> deliver;
  // The application keys of the agents with an open session of the database on this server.
  std::function<std::set<std::string>()> present_keys;
};

class Relay {
public:
  Relay(std::string instance_id, std::string database_id, RelayHooks hooks, std::shared_ptr<spdlog::logger> log);

  const std::string& InstanceId() const { return instance_id_; }
  const std::string& DatabaseId() const { return database_id_; }
  // Whether the relay's listener holds a connection now.
  bool Connected() const { return mailbox_->Open(); }

  // Queues text for the target's sessions on the other servers and returns at once; the parts
  // go out in one transaction, in the order of the calls. A message that cannot be published
  // (no connection, over kMessageLimit) is logged with its target and refused; one whose
  // publishing fails later is logged the same way.
  global::Status Publish(const Target& target, std::string text);

  // An agent's session of the database opened (after its hello) or closed: the presence locks
  // follow present_keys. Returns at once.
  void PresenceChanged();

  // The relay's side of its listener: the options (its mailbox and the afterConnect that takes
  // the presence locks on each new connection) and the handler of the channel's payloads.
  std::vector<pgxlisten::Listener::Option> ListenerOptions();
  void Received(std::string_view payload);

private:
  void publish(pg_conn* conn, const Target& target, const std::vector<std::string>& parts);
  void reconcile(pg_conn* conn);

  const std::string instance_id_;
  const std::string database_id_;
  RelayHooks hooks_;
  std::shared_ptr<spdlog::logger> log_;
  std::shared_ptr<pgxlisten::Mailbox> mailbox_ = std::make_shared<pgxlisten::Mailbox>();
  std::atomic<uint64_t> seq_{0};
  // Used on the listener's thread only.
  Assembler assembler_;
  std::set<std::string> held_;  // keys whose lock the current connection holds
};

// The statement that tells whether an agent of the key is connected to any server of the
// database: its one cell is the text "true" when the presence lock cannot be taken exclusively
// ("false" otherwise). A lock it
// could take is released in the same statement, so it runs on any pooled connection.
std::string AgentConnectedSql(std::string_view app_key);

}  // namespace tarvik::wsrelay
