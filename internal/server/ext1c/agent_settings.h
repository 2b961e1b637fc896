#pragma once
// The two fixed parameters of an exchange object that a document save hands here: 20004535 shows
// whether the object's agent is connected, 20010841 sends the agent its 1C connection settings.
// Both run on the save's connection and answer its result protocol: a JSON text, or nothing when
// the answer is written already (a database failure).

#include <optional>
#include <string>

#include "internal/server/common/program.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"

namespace tarvik::ext1c {

// {"params": {"20004538": {"value": ...}}} with "Подключен", "Отключен", or the text that the
// apps websocket is switched off.
std::optional<std::string> AgentGetStatus(const common::IProgram& prog, const std::string& objectId,
                                          httpserver::Context& c, dbpg::Conn& conn);
// As AgentGetStatus, and to a connected agent the "set_settings" message with the object's 1C
// address, user name and password; a setting without a value answers the query failure and
// sends nothing.
std::optional<std::string> AgentSetSettings(const common::IProgram& prog, const std::string& objectId,
                                            httpserver::Context& c, dbpg::Conn& conn);

}  // namespace tarvik::ext1c
