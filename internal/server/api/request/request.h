#pragma once
// The first steps most handlers share: the caller's user id and the connections of the request's
// database, answering the connection failure (4001 with the error) themselves.

#include <optional>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::api::request {

// "user_id" of the request context, set by RequiresAuth.
std::string UserId(const httpserver::Context& c);

// One connection of the request's database, cancelled when the client goes.
std::optional<dbpg::Conn> Connect(httpserver::Context& c, const settings::Config& config);

// Runs the buffer; a failure answers 4002 with the message (the envelope's own when empty) and
// the error, and returns false.
bool RunOrAnswer(httpserver::Context& c, dbpg::Conn& conn, dbpg::QueryType type = dbpg::QueryType::Select,
                 std::string_view message = {});

}  // namespace tarvik::api::request
