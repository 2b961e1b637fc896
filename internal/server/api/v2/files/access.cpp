/*
 * Decides whether a request for a non-public file comes from a known caller. CallerIdentified
 * tries the cookie, then the access token, then the application token, and stops at the first one
 * present. Every refusal goes through Refuse, which writes the 401, so a false result means the
 * request is answered.
 */
#include "internal/server/api/v2/files/access.h"

#include "internal/server/models/token_meta.h"
#include "internal/server/response/response.h"
#include "internal/server/services/auth/lookups.h"

namespace tarvik::api::files {
namespace {

// Returns false in every case, so a caller can answer and return in one statement.
bool Refuse(httpserver::Context& c, std::optional<global::Error> error = std::nullopt) {
  if (error)
    response::ErrorUnauthorized(c, {response::WithErrors({*error})});
  else
    response::ErrorUnauthorized(c);
  return false;
}

bool Found(httpserver::Context& c, const global::Expected<std::string>& user) {
  return user ? true : Refuse(c, user.error());
}

}  // namespace

bool CallerIdentified(httpserver::Context& c, const tukan::Tukan& tukan, const std::string& databaseId) {
  if (auto cookie = c.Cookie(kMediaSessionCookie); cookie && !cookie->empty())
    return Found(c, services::auth::GetUserIdByMediaSession(c.StopToken(), databaseId, *cookie));
  if (std::string token = services::auth::ExtractAccessToken(c.Header("Authorization")); !token.empty()) {
    models::AccessTokenMeta meta;
    if (auto st = tukan.ParseToken(token, meta); !st) return Refuse(c, st.error());
    // A token that parses but was issued for another database is refused, without an error text.
    return meta.DatabaseId == databaseId ? true : Refuse(c);
  }
  if (std::string appToken = c.Header("X-Token"); !appToken.empty())
    return Found(c, services::auth::GetUserIdByAppToken(c.StopToken(), databaseId, appToken));
  return Refuse(c);
}

}  // namespace tarvik::api::files
