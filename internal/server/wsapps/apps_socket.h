#pragma once
// The "/ws-apps" hub: sessions of the external (1C) agents, each known by its application key;
// the server sends them exchange requests and settings, they answer hello, accept and response.

#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "internal/server/models/ws_messages.h"
#include "internal/server/wsapps/apps_store.h"
#include "pkg/global/error.h"
#include "pkg/settings/config.h"
#include "pkg/websocket/websocket.h"

namespace spdlog {
class logger;
}
namespace tarvik::httpserver {
}

namespace tarvik::wsapps {

// Stores an agent's "response" message (its raw bytes) in the database; the hub does not act on
// the result.
using SaveAnswer = std::function<global::Status(const std::string& database_id, std::string_view raw)>;

struct AppsDeps {
  std::shared_ptr<AppsStore> store;
  // Set by the program (the exchange with the agents); none stores nothing.
  SaveAnswer save_answer;
  // The database of a request's host (Config::GetDatabaseId).
  std::function<std::string(std::string_view host)> database_of_host;
  std::shared_ptr<spdlog::logger> log;
  // Told the database of a session that an agent's hello named, and of such a session that
  // closed: the agents' presence of that database changed (KeysOf).
  std::function<void(const std::string& database_id)> presence_changed;
};

// Largest message 10000000 bytes, handshake limit 600 s, every origin.
websocket::Settings AppsSettings();

// The reply to a received text, nothing when none is due. Blocks on the database.
std::optional<models::WsAppsMessage> AppsReply(websocket::Session& s, std::string_view text, const AppsDeps& deps);

class AppsSocket {
public:
  // Without a run_handler in settings the hub runs its handlers on a worker pool of its own,
  // so database waits never hold an I/O thread.
  explicit AppsSocket(AppsDeps deps, websocket::Settings settings = AppsSettings());
  ~AppsSocket();

  websocket::WebSocket& Hub() { return hub_; }
  // The upgrade seam of GET "/ws-apps".
  void Accept(std::unique_ptr<httpserver::UpgradedStream> upgraded);

  // The first registered session whose "app_key" is the key; which one, of two agents with one
  // key, is not defined.
  websocket::SessionPtr GetSession(std::string_view app_key) const;
  // Queues text to every session of the key; fails only when the hub is closed.
  global::Status SendToKey(std::string_view app_key, const std::string& text);

  // The agents of one database (the database of a session's host): the keys of its sessions
  // that said hello, whether one of them has the key, and text queued to every session of it.
  std::set<std::string> KeysOf(std::string_view database_id) const;
  bool Holds(std::string_view database_id, std::string_view app_key) const;
  global::Status SendToAgent(std::string_view database_id, std::string_view app_key, const std::string& text);

private:
  websocket::Filter agentOf(std::string_view database_id, std::string_view app_key) const;

  AppsDeps deps_;
  websocket::WebSocket hub_;
  // Handlers run on coroutines of the session's worker (a database wait holds no thread); the
  // destructor waits for those still running, as they use the hub and deps_.
  std::mutex running_mu_;
  std::condition_variable running_cv_;
  size_t running_ = 0;
};

// The program's apps hub: the pools' store, the configuration's database of a host, the
// program's logger, the answers' store and the hook told when an agent's presence changes; none
// when "disabledAppWebsocket" is set.
std::unique_ptr<AppsSocket> CreateAppsSocket(const settings::Config& config, std::shared_ptr<spdlog::logger> logger,
                                             SaveAnswer save_answer = {},
                                             std::function<void(const std::string&)> presence_changed = {});

}  // namespace tarvik::wsapps
