/*
 * Serves the agents' websocket: a received text goes from the hub's message handler to AppsReply,
 * which tests the key in the database of the request's host and returns the reply to write, if one
 * is due. A successful hello stores the key in the session as "app_key", and the lookups, filters
 * and presence reports all work from that value. Handlers run as counted fibers, because they use
 * the hub and the dependencies until they end, and the destructor has to wait for them.
 */
#include "internal/server/wsapps/apps_socket.h"

#include <spdlog/spdlog.h>

#include "internal/server/wsapps/dbpg_store.h"
#include "pkg/global/text.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/fiber/fiber.h"

namespace tarvik::wsapps {
namespace {

using models::WsAppsMessage;
using namespace std::chrono_literals;

WsAppsMessage Failure(const std::string& cmd, std::string detail) {
  WsAppsMessage m;
  m.Cmd = cmd;
  m.Err = "failed";
  m.ErrDetailed = std::move(detail);
  return m;
}

// Marks the queue entry named by the message's "id_seq" as sent. Success is silent, and so is a
// missing or empty "id_seq"; only a failed update is reported back to the agent. The text is
// decoded a second time here, as an agent message, to reach its Params.
std::optional<WsAppsMessage> Accept(AppsConn& conn, const std::string& cmd, std::string_view text,
                                    spdlog::logger& log) {
  auto agent = models::DecodeMessageAgent1C(text);
  if (!agent) {
    log.error("[ws-apps] read error: {}", agent.error().Message());
    return std::nullopt;
  }
  auto it = agent->Params.find("id_seq");
  if (it == agent->Params.end() || it->second.empty()) return std::nullopt;
  if (auto st = conn.MarkSent(it->second); !st) return Failure(cmd, "Ошибка выполнения запроса к БД");
  return std::nullopt;
}

}  // namespace

websocket::Settings AppsSettings() {
  websocket::Settings s;
  s.max_message_size = 10000000;
  s.handshake_timeout = 600s;
  return s;
}

// Checks run from cheap to costly: decoding, then the key against the session, then the key
// against the database. A text that cannot be decoded is logged and gets no reply, while a refused
// key gets a failure carrying the command it came with.
std::optional<WsAppsMessage> AppsReply(websocket::Session& s, std::string_view text, const AppsDeps& deps) {
  auto& log = *deps.log;
  auto m = models::DecodeWsAppsMessage(text);
  if (!m) {
    log.error("[ws-apps] read error: {}", m.error().Message());
    return std::nullopt;
  }
  std::string key = s.Get("app_key").value_or("");
  // A session speaks for its own key only.
  if (!key.empty() && !m->Key.empty() && m->Key != key) return Failure(m->Cmd, "Ключ не найден");
  // After hello a message may leave its key out, as the session's is used; before it, each message
  // must bring one. With "A" in the session, an empty key means "A" and "B" has already been
  // refused above.
  if (key.empty()) key = m->Key;
  if (key.empty()) return Failure(m->Cmd, "Не указан ключ приложения");
  log.debug("[ws-apps] read [{}], cmd = {}", global::MaskSecret(key), m->Cmd);

  const std::string database_id = deps.database_of_host(s.Request().Host());
  {
    auto conn = deps.store->Connect(database_id);
    if (!conn) return Failure(m->Cmd, "Ошибка подключения к БД");
    auto found = (*conn)->TestKey(key);
    // A failed query, no row and a value that differs from the key all give the same answer.
    if (!found || !found->has_value() || **found != key) return Failure(m->Cmd, "Ключ не найден");
    if (m->Cmd == "hello") {
      // Another key was refused above, so this is true on the session's first successful hello and
      // false on a repeated one, which gets its welcome without a new presence report.
      const bool changed = !s.Is("app_key", key);
      s.Set("app_key", key);
      // The key must be in the session before this call, because the receiver may count the agents
      // through KeysOf, which reads it.
      if (changed && deps.presence_changed) deps.presence_changed(database_id);
      WsAppsMessage welcome;
      welcome.Cmd = "welcome";
      return welcome;
    }
    if (m->Cmd == "accept") return Accept(**conn, m->Cmd, text, log);
  }
  // The answer is stored on a connection of its own: the key test's is given back first, so
  // agents answering at once cannot exhaust a small pool between them.
  if (m->Cmd == "response" && deps.save_answer) (void)deps.save_answer(database_id, text);
  // A response, stored or not, and an unknown command both end here without a reply.
  return std::nullopt;
}

AppsSocket::AppsSocket(AppsDeps deps, websocket::Settings settings) : deps_(std::move(deps)) {
  // A run_handler given by the caller is not counted in running_, so the caller must see that its
  // jobs end before the socket is destroyed.
  if (!settings.run_handler) {
    settings.run_handler = [this](std::function<void()> job) {
      {
        std::lock_guard lock(running_mu_);
        // Counted before the spawn: otherwise the destructor could see zero while a fiber is about
        // to start.
        ++running_;
      }
      fiber::Spawn([this, job = std::move(job)] {
        job();
        // The lock is held through the notification, so the destructor cannot wake and destroy the
        // condition variable while it is still being used.
        std::lock_guard lock(running_mu_);
        if (--running_ == 0) running_cv_.notify_all();
      });
    };
  }
  hub_ = websocket::WebSocket(std::move(settings));
  auto id = [](websocket::Session& s) { return s.Get("session_id").value_or(""); };
  hub_.HandleConnect([this, id](websocket::Session& s) { deps_.log->debug("[ws-apps] connect: sessionId: {}", id(s)); });
  // A session that closes without a successful hello has no "app_key" and changes no presence.
  hub_.HandleDisconnect([this, id](websocket::Session& s) {
    deps_.log->debug("[ws-apps] disconnect: sessionId: {}", id(s));
    // The session has left the registry: the presence of its database is counted without it.
    if (s.Get("app_key") && deps_.presence_changed) deps_.presence_changed(deps_.database_of_host(s.Request().Host()));
  });
  hub_.HandleClose([this, id](websocket::Session& s, int code, std::string_view reason) {
    deps_.log->debug("[ws-apps] close: sessionId: {}, code: {}, msg: {}", id(s), code, reason);
  });
  hub_.HandleError([this, id](websocket::Session& s, const global::Error& e) {
    deps_.log->error("[ws-apps] error: sessionId: {}, error {}", id(s), e.Message());
  });
  hub_.HandleMessage([this](websocket::Session& s, std::string_view text) {
    if (auto reply = AppsReply(s, text, deps_)) (void)hub_.WriteJSON(s, models::ToJsonValue(*reply));
  });
}

// The hub ends its sessions first; the handlers already running then finish.
AppsSocket::~AppsSocket() {
  hub_.Close();
  std::unique_lock lock(running_mu_);
  running_cv_.wait(lock, [&] { return running_ == 0; });
}

void AppsSocket::Accept(std::unique_ptr<httpserver::UpgradedStream> upgraded) { hub_.Accept(std::move(upgraded)); }

websocket::SessionPtr AppsSocket::GetSession(std::string_view app_key) const {
  for (auto& s : hub_.Manager().All()) {
    if (s->Is("app_key", app_key)) return s;
  }
  return nullptr;
}

global::Status AppsSocket::SendToKey(std::string_view app_key, const std::string& text) {
  std::string key(app_key);
  return hub_.BroadcastFilter(text, [&key](websocket::Session& s) { return s.Is("app_key", key); });
}

// The filter owns copies of both strings, so it does not depend on the caller's views, but it does
// need this object alive. The database is part of the match because one key may be in use in two
// of them: SendToKey reaches both, SendToAgent only one.
websocket::Filter AppsSocket::agentOf(std::string_view database_id, std::string_view app_key) const {
  return [this, db = std::string(database_id), key = std::string(app_key)](websocket::Session& s) {
    return s.Is("app_key", key) && deps_.database_of_host(s.Request().Host()) == db;
  };
}

// Two sessions with the same key give one entry, so closing one of them leaves the set unchanged.
std::set<std::string> AppsSocket::KeysOf(std::string_view database_id) const {
  std::set<std::string> keys;
  for (auto& s : hub_.Manager().All()) {
    auto key = s->Get("app_key");
    if (key && !key->empty() && deps_.database_of_host(s->Request().Host()) == database_id) keys.insert(*key);
  }
  return keys;
}

bool AppsSocket::Holds(std::string_view database_id, std::string_view app_key) const {
  // Only the answer whether a session matches is wanted, so the action is empty.
  return hub_.Some(agentOf(database_id, app_key), [](websocket::Session&) {});
}

global::Status AppsSocket::SendToAgent(std::string_view database_id, std::string_view app_key, const std::string& text) {
  return hub_.BroadcastFilter(text, agentOf(database_id, app_key));
}

std::unique_ptr<AppsSocket> CreateAppsSocket(const settings::Config& config, std::shared_ptr<spdlog::logger> logger,
                                             SaveAnswer save_answer,
                                             std::function<void(const std::string&)> presence_changed) {
  if (config.Opts().DisabledAppWebsocket) return nullptr;
  AppsDeps deps;
  deps.store = std::make_shared<DbpgAppsStore>();
  // The configuration is captured by reference and must outlive the socket.
  deps.database_of_host = [&config](std::string_view host) { return config.GetDatabaseId(host); };
  deps.log = std::move(logger);
  deps.presence_changed = std::move(presence_changed);
  deps.save_answer = std::move(save_answer);
  return std::make_unique<AppsSocket>(std::move(deps));
}

}  // namespace tarvik::wsapps
