/*
 * Moves a document to another state on request. The handler checks the document id and the body
 * before it opens a connection. A request for the annulled state without Accepted is answered with
 * a confirmation dialogue; the same request with Accepted set goes on to the transition, as do
 * requests for other states. The database function decides whether the transition is made and
 * words its refusal.
 */
#include "internal/server/doc/set_state.h"

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/document_id.h"
#include "internal/server/doc/resave.h"
#include "internal/server/models/set_state.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kDialogTitle = "Подтверждение аннулирования";
constexpr std::string_view kDialogFailed = "Ошибка при работе с базой данных";
constexpr std::string_view kHeading = "[h5]при переводе на другой этап документооборота[/h5] ";
constexpr std::string_view kTransitionFailed = "при переводе на другой этап документооборота";

// The placeholders of the two calls must match what Transition binds.
constexpr std::string_view kWithReason = "select pobj.object_status_new(:id_obj::uuid, :id_state::uuid, :userId, :reason)";
constexpr std::string_view kWithoutReason = "select pobj.object_status_new(:id_obj::uuid, :id_state::uuid, :userId)";

// The confirmation dialogue; a text that does not decode, or no row, leaves its texts empty.
void AnswerDialog(httpserver::Context& c, dbpg::Conn& conn) {
  if (auto st = common::RunNamed(conn, kDialogTitle, {}, dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithMessage(std::string(kDialogFailed)), WithErrors({st.error()})});
    return;
  }
  models::Dlg dlg;
  if (conn.Count > 0) dlg = global::DecodeRecord<models::Dlg>(conn.Vls(1, 1)).value;
  auto json = global::RecordToJson(dlg);
  if (!json) {
    response::ErrorQuery(c, {WithMessage(std::string(kDialogFailed)), WithErrors({json.error()})});
    return;
  }
  // The record is already JSON text, so it is passed on raw instead of being encoded again.
  response::Default(c, std::nullopt, {response::WithRawResult(std::move(*json))});
}

void Transition(httpserver::Context& c, dbpg::Conn& conn, const std::string& docId, const models::SetStatePayload& p,
                const std::string& userId) {
  // An empty reason selects the shorter call, and "reason" is then not bound below, as that text
  // has no placeholder for it.
  conn.Add(p.Reason.empty() ? kWithoutReason : kWithReason);
  conn.SetParam("id_obj", docId);
  conn.SetParam("id_state", p.Id);
  conn.SetParam("userId", userId);
  if (!p.Reason.empty()) conn.SetParam("reason", p.Reason);
  if (auto st = conn.Query(); !st) {
    // An error that carries a message for the user is shown under the heading together with the
    // error itself; other errors give just the general text.
    if (const std::string* message = UserMessage(st.error()))
      response::ErrorQuery(c, {WithMessage(std::string(kHeading) + *message), WithErrors({st.error()})});
    else
      response::ErrorQuery(c, {WithMessage(std::string(kTransitionFailed))});
    return;
  }
  // No row is treated as a failure: success takes a row whose first cell is empty.
  if (conn.Count == 0) {
    response::Error(c, kTransitionFailed);
    return;
  }
  // The function answers nothing when the transition is made, otherwise why it is not.
  if (std::string refusal = conn.Vls(1, 1); !refusal.empty()) {
    response::Error(c, std::string(kHeading) + refusal);
    return;
  }
  response::Default(c, boost::json::value(nullptr));
}

}  // namespace

httpserver::Handler SetState(common::IProgram& program) {
  // The returned handler keeps references obtained from program, so program has to outlive it.
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto id = DocumentIdParam(c, validator);
    // Nothing is answered here for a missing id; that is left to DocumentIdParam.
    if (!id) return;
    const std::string& docId = *id;
    auto p = global::DecodeRecordStrict<models::SetStatePayload>(c.Body());
    if (!p) {
      response::ErrorWrongJson(c, {WithErrors({p.error()})});
      return;
    }
    // The request's host selects the database.
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    // Comes before the transition, so asking for confirmation leaves the document's state alone.
    if (p->Id == kAnnulledState && !p->Accepted) {
      AnswerDialog(c, *conn);
      return;
    }
    Transition(c, *conn, docId, *p, userId);
  };
}

}  // namespace tarvik::doc
