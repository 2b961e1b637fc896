// Logout: revokes the caller's session family with its media sessions, clears the cookies and
// answers "ok" whatever happened on the way.

#include <spdlog/spdlog.h>

#include <optional>

#include "internal/server/api/v2/auth/auth.h"
#include "internal/server/api/v2/auth/login_session.h"
#include "internal/server/response/response.h"
#include "internal/server/services/auth/lookups.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::api::auth {
namespace {

constexpr std::string_view kRevokeFamily = "update code_access_token set revoked = true where family_id = :family_id;";
constexpr std::string_view kRevokeMedia = "update code_access_media set revoked = true where family_id = :family_id;";
constexpr std::string_view kFamilyOfRefresh =
    "select family_id::text from code_access_token where refresh_id::text = :refresh_id and not revoked limit 1";

// Whose family the request ends: from the access token, or, when that has lapsed, from the
// refresh token of the same browser.
struct Ending {
  std::string userId;
  std::string familyId;   // known from the access token
  std::string refreshId;  // to be looked up when only the refresh token verified
};

std::optional<Ending> WhoEnds(httpserver::Context& c, const Deps& d) {
  models::AccessTokenMeta access;
  auto st = d.tukan.ParseToken(services::auth::ExtractAccessToken(c.Header("Authorization")), access);
  if (st) return Ending{access.UserId, access.FamilyId, {}};
  d.logger->debug("{}", st.error().Message());

  // A browser whose access token has run out still holds the family's refresh token; logging
  // out must end that family rather than answer success and leave it alive.
  auto cookie = c.Cookie("refresh_token");
  if (!cookie) return std::nullopt;
  models::RefreshTokenMeta refresh;
  if (auto rst = d.tukan.ParseToken(*cookie, refresh); !rst) {
    d.logger->debug("{}", rst.error().Message());
    return std::nullopt;
  }
  return Ending{refresh.UserId, {}, refresh.RefreshId};
}

void Revoke(dbpg::Conn& conn, const Deps& d, const std::string& familyId, journal::ActivityEntry& entry) {
  if (auto st = conn.BeginTrans(); !st) {
    d.logger->debug("Возникла ошибка при начале транзакции: {}", st.error().Message());
    return;
  }
  for (auto sql : {kRevokeFamily, kRevokeMedia}) {
    conn.Add(sql);
    conn.SetParam("family_id", familyId);
    if (auto st = conn.Exec(dbpg::QueryType::Update); !st) {
      d.logger->debug("Ошибка при обновлении данных в базе: {}", st.error().Message());
      return;
    }
  }
  if (auto st = conn.CommitTrans(); !st) {
    d.logger->debug("Возникла ошибка при фиксации транзакции: {}", st.error().Message());
    return;
  }
  entry.Successful = true;
}

void RunLogout(httpserver::Context& c, const Deps& d) {
  auto ending = WhoEnds(c, d);
  if (!ending) return;

  auto opened = dbpg::NewConnection(c.StopToken(), d.config.GetDatabaseId(c.Host()));
  if (!opened) {
    d.logger->debug("Ошибка при подключении к БД: {}", opened.error().Message());
    return;
  }
  if (ending->familyId.empty()) {
    opened->Add(kFamilyOfRefresh);
    opened->SetParam("refresh_id", ending->refreshId);
    if (auto st = opened->Exec(dbpg::QueryType::Select); !st) {
      d.logger->debug("Ошибка при обновлении данных в базе: {}", st.error().Message());
      return;
    }
    if (opened->Count == 0) return;  // already ended, or moved on by a later refresh
    ending->familyId = opened->Vls(1, 1);
  }

  journal::ActivityEntry entry = StartEntry(c, "Деаутентификация", ending->userId);
  JournalledConn conn(std::move(*opened), entry);
  Revoke(*conn, d, ending->familyId, entry);
}

}  // namespace

httpserver::Handler Logout(common::IProgram& program) {
  return httpserver::Named("Logout", [d = ReadDeps(program, "")](httpserver::Context& c) {
    RunLogout(c, d);
    ClearSessionCookies(c, d);
    response::Default(c, boost::json::value("ok"));
  });
}

}  // namespace tarvik::api::auth
