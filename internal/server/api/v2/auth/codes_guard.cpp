/*
 * Guards the routes that take a one-time code. OpenCodeRequest connects and asks the journal
 * whether the address is blocked; the handler then looks the code up and reports a miss through
 * CountWrongCode. The check and the misses use the same kCodeCredential, which ties them together
 * across the routes. Helpers that take the request context have answered when they fail;
 * FindCodeHolder leaves the answer to its caller.
 */
#include "internal/server/api/v2/auth/codes_guard.h"

#include "internal/server/api/v2/auth/credentials_steps.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/response/response.h"

namespace tarvik::api::auth::credentials {
namespace {

constexpr std::string_view kCodeHolder =
    "select o.id_obj::text from o join op_vl v on v.id_obj = o.id_obj"
    " where o.id_cls = 123531 and v.id_prmt = 20001781 and v.vl = :code limit 1";

}  // namespace

bool CodeAttemptsAllowed(httpserver::Context& c, dbpg::Conn& conn, const models::ClientInfo& info) {
  if (auto st = journal::CheckBlock(info.IP, std::string(kCodeCredential), conn); !st) {
    response::Error(c, kBlockCheckFailed, {response::WithErrors({st.error()})});
    return false;
  }
  return true;
}

void MarkWrongCode(journal::ActivityEntry& entry, std::string description) {
  entry.Subject = std::string(kCodeCredential);
  entry.Description = std::move(description);
  entry.Successful = false;
  entry.CountAttempt = true;
}

void CountWrongCode(dbpg::Conn& conn, const models::ClientInfo& info, std::string_view action) {
  auto entry = StartEntry(info, action);
  MarkWrongCode(entry, std::string(kCodeUnknown));
  journal::Log(conn, entry);
}

global::Expected<std::optional<std::string>> FindCodeHolder(dbpg::Conn& conn, const std::string& code) {
  conn.Add(kCodeHolder);
  conn.SetParam("code", code);
  // Failure and absence stay apart: an error means that the query failed, an empty optional that
  // nobody holds the code. Callers count only the second as a wrong guess.
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) return st.error();
  if (conn.Count == 0) return std::optional<std::string>();
  return std::optional<std::string>(conn.Vls(1, 1));
}

std::optional<CodeRequest> OpenCodeRequest(httpserver::Context& c, const settings::Config& config) {
  auto info = middleware::RequestClientInfo(c);
  auto conn = Connect(c, config);
  // The test for the connection comes first, so *conn is read only when there is one.
  if (!conn || !CodeAttemptsAllowed(c, *conn, info)) return std::nullopt;
  return CodeRequest{std::move(info), std::move(*conn)};
}

bool LookUpHolder(httpserver::Context& c, dbpg::Conn& conn, const std::string& code, std::optional<std::string>& holder) {
  auto found = FindCodeHolder(conn, code);
  if (!found) {
    response::ErrorQuery(c, {response::WithErrors({found.error()})});
    return false;
  }
  holder = std::move(*found);
  return true;
}

}  // namespace tarvik::api::auth::credentials
