/*
 * Finds the user behind a request and hands that user to middleware::AdmitUser, whose result is
 * returned. The first non-empty credential decides alone: if it fails, the request is refused and
 * the later ones are not tried. Refusals made here answer the request before false is returned.
 */
#include "internal/server/gateway_auth.h"

#include "internal/server/middleware/auth.h"
#include "internal/server/models/token_meta.h"
#include "internal/server/response/response.h"
#include "internal/server/services/auth/lookups.h"

namespace tarvik::server {

bool AuthenticateMicroservice(httpserver::Context& c, const settings::Config& config, const tukan::Tukan& tukan) {
  const std::string databaseId = config.GetDatabaseId(c.Host());
  const std::stop_token stop = c.StopToken();
  auto refuse = [&](const global::Error& e) {
    response::ErrorUnauthorized(c, {response::WithErrors({e})});
    return false;
  };

  std::string userId;
  std::string familyId;
  std::vector<models::User> users;
  if (auto media = c.Cookie("media_session"); media && !media->empty()) {
    auto id = services::auth::GetUserIdByMediaSession(stop, databaseId, *media);
    if (!id) return refuse(id.error());
    userId = *id;
  } else if (std::string bearer = services::auth::ExtractAccessToken(c.Header("Authorization")); !bearer.empty()) {
    models::AccessTokenMeta meta;
    if (auto st = tukan.ParseToken(bearer, meta); !st) return refuse(st.error());
    // A token that parses is still refused when its database is not the one this host maps to.
    if (meta.DatabaseId != databaseId) {
      response::ErrorUnauthorized(c);
      return false;
    }
    userId = meta.UserId;
    familyId = meta.FamilyId;
    users = std::move(meta.Users);
  } else if (std::string appToken = c.Header("X-Token"); !appToken.empty()) {
    auto id = services::auth::GetUserIdByAppToken(stop, databaseId, appToken);
    if (!id) return refuse(id.error());
    userId = *id;
  } else {
    response::ErrorUnauthorized(c);
    return false;
  }
  // users and familyId are filled by the bearer branch only; the other two pass them empty.
  return middleware::AdmitUser(c, stop, databaseId, userId, users, familyId);
}

}  // namespace tarvik::server
