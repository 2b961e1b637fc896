#pragma once
// One-time codes are answered without a login, so guessing them is counted: every wrong code
// from an address counts against one credential for all code routes, and an address the
// database has blocked for it is refused before any code is looked at.

#include <optional>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "internal/server/journal/journal.h"
#include "internal/server/models/client_info.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::api::auth::credentials {

// The credential under which wrong codes are journalled and counted (never the code itself).
inline constexpr std::string_view kCodeCredential = "одноразовый код";
inline constexpr std::string_view kCodeUnknown = "Данный код отсутствует в системе";
inline constexpr std::string_view kBlockCheckFailed = "Ошибка проверки IP на блокировку";

// False (and answered) when the address is blocked for codes or the check failed.
bool CodeAttemptsAllowed(httpserver::Context& c, dbpg::Conn& conn, const models::ClientInfo& info);

// Makes the entry the counted failure of a wrong code.
void MarkWrongCode(journal::ActivityEntry& entry, std::string description);

// Journals and counts a wrong code for a handler that keeps no entry of its own.
void CountWrongCode(dbpg::Conn& conn, const models::ClientInfo& info, std::string_view action);

// The employee holding the code, nothing when no employee does.
global::Expected<std::optional<std::string>> FindCodeHolder(dbpg::Conn& conn, const std::string& code);

// A code route's request once its connection is open and its address is not blocked.
struct CodeRequest {
  models::ClientInfo info;
  dbpg::Conn conn;
};
// Nothing (answered) when the connection fails or the address is blocked.
std::optional<CodeRequest> OpenCodeRequest(httpserver::Context& c, const settings::Config& config);
// FindCodeHolder answering a failed lookup; false then.
bool LookUpHolder(httpserver::Context& c, dbpg::Conn& conn, const std::string& code, std::optional<std::string>& holder);

}  // namespace tarvik::api::auth::credentials
