/*
 * Maps each outcome kind to the matching envelope answer.
 */
#include "internal/server/api/request/outcome.h"

#include "internal/server/response/response.h"

namespace tarvik::api::request {

// Takes the outcome by value so that its result can be moved into the answer. The error branch
// passes on the message alone and drops any result.
void AnswerOutcome(httpserver::Context& c, common::Outcome o) {
  using common::OutcomeKind;
  switch (o.kind) {
    case OutcomeKind::Error: response::Error(c, o.message); return;
    case OutcomeKind::Success: response::Success(c, o.message, std::move(o.result)); return;
    case OutcomeKind::Warning: response::Warning(c, o.message, std::move(o.result)); return;
    case OutcomeKind::Info: response::Info(c, o.message, std::move(o.result)); return;
    case OutcomeKind::Default: response::Default(c, std::move(o.result)); return;
  }
}

}  // namespace tarvik::api::request
