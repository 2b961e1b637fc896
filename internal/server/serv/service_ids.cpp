/*
 * Both id readers hand one raw request value and its rule text to the same check, which either
 * returns the value or answers the request itself; after an empty result the caller must therefore
 * stop without writing another answer.
 */
#include "internal/server/serv/service_ids.h"

#include "internal/server/response/response.h"

namespace tarvik::serv {
namespace {

std::optional<std::string> Checked(httpserver::Context& c, const models::Validator& v, std::string value,
                                   std::string_view rules, std::string_view message) {
  if (auto st = v.Var(value, rules); !st) {
    response::SendErrWrongParams(c, message, {st.error()});
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> ServiceIdParam(httpserver::Context& c, const models::Validator& v, std::string_view message) {
  return Checked(c, v, c.Param("idServ"), "required,numeric", message);
}

std::optional<std::string> OrgIdQuery(httpserver::Context& c, const models::Validator& v) {
  return Checked(c, v, c.Query("idOrg"), "required,uuid", kWrongOrgId);
}

}  // namespace tarvik::serv
