#pragma once
// The service a route of a service form names by its path (":idServ") and the organisation it is
// opened in (the query "idOrg"), checked before anything else.

#include <optional>
#include <string>
#include <string_view>

#include "internal/server/models/validator.h"
#include "pkg/httpserver/context.h"

namespace tarvik::serv {

inline constexpr std::string_view kWrongOrgId = "Неправильный идентификатор организации";

// ":idServ" when it passes "required,numeric"; otherwise answers 4005 with message (each route
// has its own) and the validation error, and returns nothing.
std::optional<std::string> ServiceIdParam(httpserver::Context& c, const models::Validator& v, std::string_view message);

// The query "idOrg" when it passes "required,uuid"; otherwise answers 4005 kWrongOrgId with the
// validation error and returns nothing.
std::optional<std::string> OrgIdQuery(httpserver::Context& c, const models::Validator& v);

}  // namespace tarvik::serv
