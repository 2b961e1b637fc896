#pragma once
// The steps every console operation shares; each failure is answered here and ends the chain.

#include <optional>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"
#include "pkg/settings/config.h"

namespace tarvik::api::adm {

// The caller is an administrator (the group checks it too).
bool AdminOnly(httpserver::Context& c);
// One connection of the request's database, cancelled with the request.
std::optional<dbpg::Conn> Connect(httpserver::Context& c, const settings::Config& config);
// The body that did not decode: the wrong-JSON answer with the decoder's text.
void WrongJson(httpserver::Context& c, const global::Error& err);
// The query-failure answer with the operation's message and the error in the errors list.
void QueryFailed(httpserver::Context& c, std::string_view message, const global::Error& err);
// The general error answer with the message and the error in the errors list.
void Failed(httpserver::Context& c, std::string_view message, const global::Error& err);

}  // namespace tarvik::api::adm
