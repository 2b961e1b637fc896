#pragma once
// The "/ws-users" hub: web-client sessions log in with their access token and then receive the
// notices other parts of the server address to their database, user or login family.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/common/users_broadcast.h"
#include "internal/server/models/token_meta.h"
#include "internal/server/models/ws_messages.h"
#include "pkg/global/error.h"
#include "pkg/settings/config.h"
#include "pkg/websocket/websocket.h"

namespace spdlog {
class logger;
}
namespace tarvik::tukan {
class Tukan;
}

namespace tarvik::wsusers {

// Verifies an access token (signature and expiry) and reads its payload.
using ParseAccessToken = std::function<global::Expected<models::AccessTokenMeta>(std::string_view token)>;
ParseAccessToken TukanParser(const tukan::Tukan& tukan);  // tukan outlives the hub

// The database id of a request's host (the setting "database", or the host's first label with
// multiTenants): a session that has not logged in belongs to that database.
using DatabaseOfHost = std::function<std::string(std::string_view host)>;

// Largest message 2048 bytes, no handshake limit, every origin: a session is authenticated only
// by the access token of its "login" message, never by a cookie riding along.
websocket::Settings UsersSettings();

// The one reply to a received text; nothing for a text that does not decode.
std::optional<models::WsUsersMessage> UsersReply(websocket::Session& s, std::string_view text,
                                                 const ParseAccessToken& parse, spdlog::logger& log);

// Addressing of the senders; every key compared as text, a session without it never matches.
websocket::Filter ByDatabase(std::string database_id);
websocket::Filter ByUser(std::string database_id, std::string user_id);
websocket::Filter ByFamily(std::string database_id, std::string user_id, std::string family_id);
// The user's other logins (a password change logs them out, the caller's own family stays).
websocket::Filter OtherFamilies(std::string database_id, std::string user_id, std::string family_id);
// The sessions a notice of another part of the server is addressed to.
websocket::Filter ForUsers(const common::UsersFilter& f);

class UsersSocket {
public:
  UsersSocket(ParseAccessToken parse, DatabaseOfHost database_of_host, std::shared_ptr<spdlog::logger> logger,
              websocket::Settings settings = UsersSettings());

  websocket::WebSocket& Hub() { return hub_; }
  // The upgrade seam of GET "/ws-users".
  void Accept(std::unique_ptr<httpserver::UpgradedStream> upgraded);

  // Queues m to every session the filter picks; fails only when the hub is closed.
  global::Status Send(const websocket::Filter& to, const models::WsUsersMessage& m);
  // Maintenance of one database reaches only that database's sessions: those logged in to it,
  // and those not logged in whose host belongs to it.
  global::Status SendMaintenance(std::string_view database_id, const models::WSMaintMessage& m);
  // The same for a notice already written as JSON text (one another server relayed).
  global::Status SendMaintenanceText(std::string_view database_id, const std::string& text);

private:
  ParseAccessToken parse_;
  DatabaseOfHost database_of_host_;
  std::shared_ptr<spdlog::logger> log_;
  websocket::WebSocket hub_;
};

// The program's users hub: tokens checked by the program's Tukan, the configuration's database
// of a host, the program's logger. tukan and config outlive the hub.
std::unique_ptr<UsersSocket> CreateUsersSocket(const tukan::Tukan& tukan, const settings::Config& config,
                                               std::shared_ptr<spdlog::logger> logger);

}  // namespace tarvik::wsusers
