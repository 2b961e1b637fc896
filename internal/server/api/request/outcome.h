#pragma once
// Answering a result protocol's outcome (internal/server/common/result_protocol.h) through the
// envelope: an error with its message and no result, or the plain, success, warning or
// information answer with the result.

#include "internal/server/common/result_protocol.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::request {

void AnswerOutcome(httpserver::Context& c, common::Outcome outcome);

}  // namespace tarvik::api::request
