/*
 * Answers the commands of web-client sessions and sends them the notices that concern them. The
 * hub's message handler passes each text to UsersReply, where a login stores family_id, user_id
 * and database_id in the session. The filter functions later compare those same three keys, so
 * they are the link between logging in and being reached by Send. Maintenance notices go another
 * way: SendMaintenanceText falls back to the request's host for a session without a database_id.
 */
#include "internal/server/wsusers/users_socket.h"

#include <spdlog/spdlog.h>

#include "pkg/global/json.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::wsusers {
namespace {

namespace json = boost::json;
using models::WsUsersMessage;

WsUsersMessage Reply(std::string cmd, std::string_view data) { return {std::move(cmd), json::value(data)}; }

// Joins the message with those of its chain of causes, outermost first, as in "a: b: c".
std::string FullText(const global::Error& e) {
  std::string text = e.Message();
  for (const global::Error* c = e.Cause(); c; c = c->Cause()) text += ": " + c->Message();
  return text;
}

std::optional<WsUsersMessage> Login(websocket::Session& s, const WsUsersMessage& m, const ParseAccessToken& parse,
                                    spdlog::logger& log) {
  if (!m.Data) return Reply("response.login", "failed");
  if (!m.Data->is_string()) {
    log.debug("[ws-users] users websocket error: data is missing");
    return Reply("response.login", "failed");
  }
  // The session is written only after the token has parsed, so a refused login leaves its keys as
  // they were.
  auto meta = parse(std::string_view(m.Data->as_string()));
  if (!meta) {
    log.debug("[ws-users] users websocket error: {}", FullText(meta.error()));
    return Reply("response.login", "failed");
  }
  s.Set("family_id", meta->FamilyId);
  s.Set("user_id", meta->UserId);
  s.Set("database_id", meta->DatabaseId);
  return Reply("response.login", "success");
}

}  // namespace

ParseAccessToken TukanParser(const tukan::Tukan& tukan) {
  return [&tukan](std::string_view token) -> global::Expected<models::AccessTokenMeta> {
    models::AccessTokenMeta meta;
    if (auto st = tukan.ParseToken(token, meta); !st) return st.error();
    return meta;
  };
}

websocket::Settings UsersSettings() {
  websocket::Settings s;
  s.max_message_size = 2048;
  return s;
}

std::optional<WsUsersMessage> UsersReply(websocket::Session& s, std::string_view text, const ParseAccessToken& parse,
                                         spdlog::logger& log) {
  auto m = models::DecodeWsUsersMessage(text);
  if (!m) {
    log.debug("[ws-users] users websocket read error: {}", m.error().Message());
    return std::nullopt;
  }
  // Login is handled before the user_id check because a new session has none yet; the commands
  // below need it and otherwise get the fallback with its empty command.
  if (m->Cmd == "login") return Login(s, *m, parse, log);
  const WsUsersMessage fallback = Reply("", "failed");
  if (!s.Get("user_id")) return fallback;
  if (m->Cmd == "logout") {
    // Only user_id goes. ByUser and the filters built on it stop matching, while ByDatabase looks
    // at database_id alone and still matches.
    s.Unset("user_id");
    return Reply("response.logout", "success");
  }
  if (m->Cmd == "subscribe" || m->Cmd == "unsubscribe") return Reply("response." + m->Cmd, "not_supported");
  return fallback;
}

websocket::Filter ByDatabase(std::string database_id) {
  return [db = std::move(database_id)](websocket::Session& s) { return s.Is("database_id", db); };
}

websocket::Filter ByUser(std::string database_id, std::string user_id) {
  return [db = std::move(database_id), user = std::move(user_id)](websocket::Session& s) {
    return s.Is("database_id", db) && s.Is("user_id", user);
  };
}

websocket::Filter ByFamily(std::string database_id, std::string user_id, std::string family_id) {
  return [by_user = ByUser(std::move(database_id), std::move(user_id)), family = std::move(family_id)](
             websocket::Session& s) { return by_user(s) && s.Is("family_id", family); };
}

websocket::Filter OtherFamilies(std::string database_id, std::string user_id, std::string family_id) {
  return [by_user = ByUser(std::move(database_id), std::move(user_id)), family = std::move(family_id)](
             websocket::Session& s) {
    // A session without a family_id is left out rather than counted as another family.
    auto own = s.Get("family_id");
    return by_user(s) && own && *own != family;
  };
}

// The first set field decides: WholeDatabase outranks the family fields, and FamilyId outranks
// ExceptFamilyId. A filter with a user and ExceptFamilyId "f1" reaches that user's sessions of
// other families; with both family fields empty it reaches all of the user's sessions.
websocket::Filter ForUsers(const common::UsersFilter& f) {
  if (f.WholeDatabase) return ByDatabase(f.DatabaseId);
  if (!f.FamilyId.empty()) return ByFamily(f.DatabaseId, f.UserId, f.FamilyId);
  if (!f.ExceptFamilyId.empty()) return OtherFamilies(f.DatabaseId, f.UserId, f.ExceptFamilyId);
  return ByUser(f.DatabaseId, f.UserId);
}

UsersSocket::UsersSocket(ParseAccessToken parse, DatabaseOfHost database_of_host, std::shared_ptr<spdlog::logger> logger,
                         websocket::Settings settings)
    : parse_(std::move(parse)),
      database_of_host_(std::move(database_of_host)),
      log_(std::move(logger)),
      hub_(std::move(settings)) {
  // The handler keeps this, so the object has to stay at one address for as long as the hub can
  // call it. It also dereferences log_, which therefore must not be null.
  hub_.HandleMessage([this](websocket::Session& s, std::string_view text) {
    // A text that does not decode gets no reply, and a failed write is ignored.
    if (auto reply = UsersReply(s, text, parse_, *log_)) (void)hub_.WriteJSON(s, models::ToJsonValue(*reply));
  });
}

void UsersSocket::Accept(std::unique_ptr<httpserver::UpgradedStream> upgraded) { hub_.Accept(std::move(upgraded)); }

global::Status UsersSocket::Send(const websocket::Filter& to, const models::WsUsersMessage& m) {
  auto text = global::ToJson(models::ToJsonValue(m));
  if (!text) return text.error();
  return hub_.BroadcastFilter(*text, to);
}

global::Status UsersSocket::SendMaintenance(std::string_view database_id, const models::WSMaintMessage& m) {
  auto text = global::ToJson(models::ToJsonValue(m));
  if (!text) return text.error();
  return SendMaintenanceText(database_id, *text);
}

global::Status UsersSocket::SendMaintenanceText(std::string_view database_id, const std::string& text) {
  std::string db(database_id);
  return hub_.BroadcastFilter(text, [this, &db](websocket::Session& s) {
    // A stored database_id settles the matter, so a session logged in to "a" through a host of "b"
    // gets notices of "a" and not of "b". Without a host lookup, a session that has no database_id
    // is skipped.
    if (auto own = s.Get("database_id")) return *own == db;
    return database_of_host_ && database_of_host_(s.Request().Host()) == db;
  });
}

std::unique_ptr<UsersSocket> CreateUsersSocket(const tukan::Tukan& tukan, const settings::Config& config,
                                               std::shared_ptr<spdlog::logger> logger) {
  // The host is looked up in config at each call, not once at creation.
  return std::make_unique<UsersSocket>(
      TukanParser(tukan), [&config](std::string_view host) { return config.GetDatabaseId(host); }, std::move(logger));
}

}  // namespace tarvik::wsusers
