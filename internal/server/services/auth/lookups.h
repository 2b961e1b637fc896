#pragma once
// Who a credential belongs to: a session family, a refresh id, an application token or a media
// session cookie turned into the id of an active employee.

#include <stop_token>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::services::auth {

inline constexpr std::string_view kUserNotFound = "пользователь не найден";

// Each takes a pooled connection of the database (the stop token cancels it), runs one query
// with one bound value and answers the employee's id, kUserNotFound, or the database's error.
global::Expected<std::string> GetUserIdByFamilyId(std::stop_token stop, const std::string& databaseId, std::string_view familyId);
global::Expected<std::string> GetUserIdByRefreshId(std::stop_token stop, const std::string& databaseId, std::string_view refreshId);
global::Expected<std::string> GetUserIdByAppToken(std::stop_token stop, const std::string& databaseId, std::string_view token);
// The cookie value is hashed here; only its SHA-256 is stored.
global::Expected<std::string> GetUserIdByMediaSession(std::stop_token stop, const std::string& databaseId,
                                                      std::string_view cookie);

// The token of an "Authorization" header "Bearer <token>" (scheme in any case, exactly two
// fields); empty otherwise.
std::string ExtractAccessToken(std::string_view authorization);

}  // namespace tarvik::services::auth
