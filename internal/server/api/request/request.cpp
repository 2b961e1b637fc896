/*
 * Provides the shared opening steps of handlers, which send the failure answer themselves.
 */
#include "internal/server/api/request/request.h"

#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"

namespace tarvik::api::request {

std::string UserId(const httpserver::Context& c) { return middleware::ContextText(c, httpserver::keys::kUserId); }

// The database follows from the request's host. An empty optional means the answer has been given,
// so the caller must simply return.
std::optional<dbpg::Conn> Connect(httpserver::Context& c, const settings::Config& config) {
  auto conn = dbpg::NewConnection(c.StopToken(), config.GetDatabaseId(c.Host()));
  if (!conn) {
    response::ErrorConnect(c, {response::WithErrors({conn.error()})});
    return std::nullopt;
  }
  return std::move(*conn);
}

bool RunOrAnswer(httpserver::Context& c, dbpg::Conn& conn, dbpg::QueryType type, std::string_view message) {
  if (auto st = conn.Exec(type); !st) {
    response::Options opts{response::WithErrors({st.error()})};
    // Adding an empty message would replace the envelope's own text, so the option is left out
    // then.
    if (!message.empty()) opts.push_back(response::WithMessage(std::string(message)));
    response::ErrorQuery(c, opts);
    return false;
  }
  return true;
}

}  // namespace tarvik::api::request
