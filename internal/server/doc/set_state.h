#pragma once
// State changes: POST /documents/:idDoc/set-state moves a document to another state of its
// document flow through pobj.object_status_new. Before an annulment the user is first asked to
// confirm (the dialogue of the named SQL text "Подтверждение аннулирования"); the web client
// repeats the request with "accepted" true.
//
// The route runs under a time limit; the transition's connection is never cancelled, so a
// transition that has started runs to its end even after the client has been answered.

#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// The state whose transitions are confirmed first.
inline constexpr std::string_view kAnnulledState = "9eee22d8-830d-4003-bbec-6386f246329c";

httpserver::Handler SetState(common::IProgram& program);

}  // namespace tarvik::doc
