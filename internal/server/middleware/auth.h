#pragma once
// Who is calling and what the caller may do: the authentication middleware (a bearer token of
// the request's database, or an application token), no work for non-administrators while
// maintenance runs, and routes for administrators only.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/maint_state.h"
#include "internal/server/models/token_meta.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/handler.h"
#include "pkg/settings/config.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::middleware {

inline constexpr std::string_view kIPOutOfRange = "IP адрес вне диапазона допустимых адресов";
inline constexpr std::string_view kAdminsOnly = "Необходимо быть администратором для совершения данного действия";

using MaintStateFn = std::function<global::Expected<common::MaintState>(std::stop_token, std::string_view databaseId)>;

httpserver::Handler RequiresAuth(const settings::Config& config, const tukan::Tukan& tukan);
httpserver::Handler NoMaint(const settings::Config& config, MaintStateFn maintState);
httpserver::Handler RequiresAdminPerms();

// The caller once identified: the IP check, the employee's record and the administrator flag,
// then the context keys. Answers (and returns false) on every refusal. users: the token's list
// of users to switch back to (may be empty); familyId: set only for bearer tokens. stop: the
// cancellation of the lookups (none for RequiresAuth; the request's own for the gateway).
bool AdmitUser(httpserver::Context& c, std::stop_token stop, const std::string& databaseId, const std::string& userId,
               const std::vector<models::User>& users, const std::string& familyId);

// The request's keys after authentication.
std::string ContextText(const httpserver::Context& c, std::string_view key);
bool ContextIsAdmin(const httpserver::Context& c);

// Expires the refresh-token cookies of both API versions, the media session and the old session
// cookie. secure: the request came over TLS (or a trusted proxy said https).
void ClearCookies(httpserver::Context& c, bool secure);

}  // namespace tarvik::middleware
