// The routes of service selection lists.

#include "internal/server/serv/service_ids.h"
#include "internal/server/api/request/record.h"
#include "internal/server/api/request/request.h"
#include "internal/server/doc/resave.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/selection_list.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kWrongParams = "Переданы неверные параметры";
constexpr std::string_view kWrongService = "Неправильный идентификатор сервиса";
constexpr std::string_view kWrongParam = "Неправильный идентификатор параметра";

// False means the refusal has already been written, so the caller just returns. The rule
// "required" refuses an empty id as well.
bool Numeric(httpserver::Context& c, const models::Validator& v, std::string_view name, std::string_view message) {
  if (v.Var(c.Param(name), "required,numeric")) return true;
  response::ErrorWrongParams(c, message);
  return false;
}

// An empty result likewise means that the wrong-JSON answer has been sent, and the caller must not
// write another.
std::optional<common::SelectionList> PostedList(httpserver::Context& c) {
  auto list = global::DecodeRecordStrict<common::SelectionList>(c.Body());
  if (!list) {
    response::ErrorWrongJson(c);
    return std::nullopt;
  }
  return std::move(*list);
}

// Empties the row and column ids in the caller's list before it is written, so the request's own
// position is not echoed back.
void Answer(httpserver::Context& c, common::SelectionList& list) {
  list.IdRow.clear();
  list.IdCol.clear();
  api::request::AnswerRecord(c, list);
}

// The picker of a cell or of a Gantt chart: the organisation must be a UUID, and a message the
// database raised for the user is answered as a warning.
httpserver::Handler CellList(common::IProgram& program) {
  // Config and validator are captured by reference and must live as long as the handler.
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    // The second check is skipped when the first fails, so one refusal is written even if both ids
    // are bad.
    if (!Numeric(c, validator, "idServ", kWrongService) || !Numeric(c, validator, "idPrmt", kWrongParam)) return;
    auto list = PostedList(c);
    if (!list) return;
    if (!validator.Var(list->IdOrg, "required,uuid")) return response::ErrorWrongParams(c, kWrongOrgId);
    // Copied because the list itself is handed over for changing in the same call, and the
    // organisation must stay the one that was checked.
    const std::string idOrg = list->IdOrg;
    if (auto st = RunSelectionList(c.Param("idServ"), c.Param("idPrmt"), idOrg, *list, userId, false,
                                   config.GetDatabaseId(c.Host()), c.StopToken());
        !st) {
      // Other failures are answered as a query error without their details.
      if (const std::string* message = doc::UserMessage(st.error())) return response::Warning(c, *message);
      return response::ErrorQuery(c);
    }
    Answer(c, *list);
  };
}

}  // namespace

// Differs from CellList in three ways: the service id alone is checked here, so a parameter id
// that is not a number is read as 0; the organisation is passed on without a UUID check; and a
// message raised for the user is answered as a query error like other failures.
httpserver::Handler GetList(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    if (!Numeric(c, validator, "idServ", kWrongParams)) return;
    auto list = PostedList(c);
    if (!list) return;
    const std::string idOrg = list->IdOrg;
    if (auto st = RunSelectionList(c.Param("idServ"), c.Param("idPrmt"), idOrg, *list, userId, false,
                                   config.GetDatabaseId(c.Host()), c.StopToken());
        !st)
      return response::ErrorQuery(c);
    Answer(c, *list);
  };
}

// Cell and Gantt pickers share one handler, so a change to CellList reaches both routes.
httpserver::Handler GetListTable(common::IProgram& program) { return CellList(program); }
httpserver::Handler GetListGantt(common::IProgram& program) { return CellList(program); }

}  // namespace tarvik::serv
