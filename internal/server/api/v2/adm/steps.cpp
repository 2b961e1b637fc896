/*
 * Wraps the points where a request can end early, each pairing a check or an error with one kind
 * of answer. AdminOnly and Connect answer a failure themselves, so a caller that gets false or
 * nothing only has to return. WrongJson, QueryFailed and Failed just write the answer and leave
 * the return to the caller.
 */
#include "internal/server/api/v2/adm/steps.h"

#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"

namespace tarvik::api::adm {

bool AdminOnly(httpserver::Context& c) {
  if (middleware::ContextIsAdmin(c)) return true;
  response::Error(c, middleware::kAdminsOnly);
  return false;
}

std::optional<dbpg::Conn> Connect(httpserver::Context& c, const settings::Config& config) {
  auto conn = dbpg::NewConnection(c.StopToken(), config.GetDatabaseId(c.Host()));
  if (!conn) {
    response::ErrorConnect(c, {response::WithErrors({conn.error()})});
    return std::nullopt;
  }
  return std::move(*conn);
}

void WrongJson(httpserver::Context& c, const global::Error& err) {
  response::ErrorWrongJson(c, {response::WithErrors({err})});
}

void QueryFailed(httpserver::Context& c, std::string_view message, const global::Error& err) {
  response::ErrorQuery(c, {response::WithMessage(std::string(message)), response::WithErrors({err})});
}

void Failed(httpserver::Context& c, std::string_view message, const global::Error& err) {
  response::Error(c, message, {response::WithErrors({err})});
}

}  // namespace tarvik::api::adm
