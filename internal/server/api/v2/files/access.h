#pragma once
// Who may download a file that is not public: the first credential the request carries decides
// (a media-session cookie, a bearer access token of this database, an application token); a
// failing one is never followed by the next.

#include <string>

#include "pkg/httpserver/context.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::api::files {

inline constexpr std::string_view kMediaSessionCookie = "media_session";

// True when a credential names a user; otherwise answers 401 (with the credential's error) and
// returns false. Takes a pooled connection of the database for a cookie or an application token.
bool CallerIdentified(httpserver::Context& c, const tukan::Tukan& tukan, const std::string& databaseId);

}  // namespace tarvik::api::files
