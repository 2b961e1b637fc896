#include "internal/server/api/v2/gantt/gantt.h"

#include <boost/json/object.hpp>

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/record.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/response/response.h"
#include "internal/server/services/gantt/gantt.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::api::gantt {
namespace {

namespace chart = services::gantt;
using response::WithErrors;

constexpr std::string_view kWrongParam = "Предоставлен неправильный параметр id_param";
constexpr std::string_view kNoComponents = "Не удалось получить составляющие для отображения графика";
constexpr std::string_view kNoChart = "Не удалось получить информацию для построения графика Ганта";

// What sets one action apart: the kind the database gets, whether a "warning" or "success" of
// its result decides the answer, whether a refusal tells the client to reload the chart.
struct Action {
  std::string_view typeChange;
  bool readsControlKeys = false;
  bool addsReload = false;
};

// The result answered as it is, its keys sorted at every level; only the context menu's "warning"
// or else "success" decides the answer's kind.
void AnswerResult(httpserver::Context& c, const Action& action, boost::json::object result) {
  common::ResultPolicy policy;
  policy.notices = action.readsControlKeys;
  policy.error = false;
  policy.info = false;
  policy.wrap = false;
  request::AnswerOutcome(c, common::ReadResult(std::move(result), {}, policy));
}

// A refused action is a warning with the refusal's text and no result; a refused drag of a
// service chart tells the client to reload the chart's parameter.
void AnswerRefusal(httpserver::Context& c, const Action& action, const chart::GanttChangesPayload& payload,
                   const global::Error& err) {
  if (!action.addsReload || payload.IdService.empty() || payload.IdPrmt.empty()) {
    response::Warning(c, err.Message(), boost::json::value());
    return;
  }
  std::string json = "{";
  global::AppendJsonString(json, payload.IdService);
  json += ':';
  // Texts only: writing cannot fail.
  (void)global::AppendRecord(json, chart::ResponseToFrontend{{payload.IdPrmt}, {}});
  json += '}';
  response::Warning(c, err.Message(), std::nullopt, {response::WithRawResult(std::move(json))});
}

httpserver::Handler MakeAction(common::IProgram& program, Action action) {
  const auto& config = program.Config();
  return [&config, action](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto payload = global::DecodeRecordStrict<chart::GanttChangesPayload>(c.Body());
    if (!payload) {
      response::ErrorWrongJson(c);
      return;
    }
    payload->TypeChange = std::string(action.typeChange);
    auto result = chart::SaveChanges(config.GetDatabaseId(c.Host()), userId, *payload);
    if (!result) {
      AnswerRefusal(c, action, *payload, result.error());
      return;
    }
    AnswerResult(c, action, std::move(*result));
  };
}

}  // namespace

httpserver::Handler GetGantt(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto payload = global::DecodeRecordStrict<chart::GetGanttPayload>(c.Body());
    if (!payload) {
      response::ErrorWrongJson(c, {WithErrors({payload.error()})});
      return;
    }
    if (int64_t id = 0; global::ParseInt64(payload->IdParam, id) != std::errc()) {
      response::ErrorWrongParams(
          c, kWrongParam, {WithErrors({global::Error("id_param \"" + payload->IdParam + "\" is no decimal integer")})});
      return;
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    auto read = chart::GetGantt(*conn, *payload, userId);
    if (read.failure) {
      const auto& err = read.failure->error;
      switch (read.failure->kind) {
        case chart::ChartError::Refused:
          response::ErrorQuery(c, {response::WithMessage(err.Db()->message)});
          return;
        case chart::ChartError::Query:
          response::ErrorQuery(c, {response::WithMessage(std::string(kNoComponents)), WithErrors({err})});
          return;
        case chart::ChartError::Decode:
          response::Error(c, kNoChart, {WithErrors({err})});
          return;
      }
    }
    request::AnswerRecord(c, read.chart);
  };
}

httpserver::Handler ActionClick(common::IProgram& p) { return MakeAction(p, {"click"}); }
httpserver::Handler ActionCommit(common::IProgram& p) { return MakeAction(p, {"commit"}); }
httpserver::Handler ActionContextMenu(common::IProgram& p) { return MakeAction(p, {"contextMenu", true}); }
httpserver::Handler ActionDrag(common::IProgram& p) { return MakeAction(p, {"drag", false, true}); }
httpserver::Handler ActionUndo(common::IProgram& p) { return MakeAction(p, {"undo"}); }
httpserver::Handler ActionUndoAll(common::IProgram& p) { return MakeAction(p, {"undoAll"}); }

}  // namespace tarvik::api::gantt
