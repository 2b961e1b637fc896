/*
 * Handles a save that the database refused with a text for the user. The value is serialised again
 * with its old-value flag set and run on the given connection, and the first cell of the answer
 * goes through the result protocol. Each path answers the request once.
 */
#include "internal/server/doc/resave.h"

#include "internal/server/api/request/outcome.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";
constexpr std::string_view kResave = "select pparam.save(cast(:jsonParam as jsonb))";
constexpr std::string_view kUserMessage = "P0001";

void Failed(httpserver::Context& c, const global::Error& e, response::ResponseCode code) {
  response::ErrorQuery(c, {response::WithMessage(std::string(kParamFailed)), response::WithErrors({e}),
                           response::WithCode(code)});
}

}  // namespace

const std::string* UserMessage(const global::Error& e) {
  const auto* db = e.Db();
  // The pointer leads into e and is valid only while that error lives.
  return db && db->sqlstate == kUserMessage ? &db->message : nullptr;
}

void ResaveAfterMessage(httpserver::Context& c, dbpg::Conn& conn, common::SaveParam p, const std::string& message,
                        const std::string& docId, response::ResponseCode failedCode) {
  // p is the function's own copy, so the caller's value keeps its flag; this must precede the
  // serialisation.
  p.OldValue = true;
  auto json = common::SaveParamJson(p);
  if (!json) {
    Failed(c, json.error(), failedCode);
    return;
  }
  conn.Add(kResave);
  conn.SetParam("jsonParam", std::move(*json));
  auto result = dbpg::QueryFirstText(conn);
  if (!result) {
    Failed(c, result.error(), failedCode);
    return;
  }
  auto outcome = common::ReadResult(result->value_or(std::string()), docId, {.notices = false, .menu = {}});
  // An error from the second save keeps its own text; any other outcome becomes a warning carrying
  // the first refusal's message.
  if (outcome.kind != common::OutcomeKind::Error) {
    outcome.kind = common::OutcomeKind::Warning;
    outcome.message = message;
  }
  api::request::AnswerOutcome(c, std::move(outcome));
}

}  // namespace tarvik::doc
