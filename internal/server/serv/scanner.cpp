/*
 * Takes a scanned code from a request and stores it as a service value through a named query. The
 * handler checks the path id, decodes the body, opens a connection, builds a SaveParamStruct and
 * runs the save. The first cell of the result then goes to AnswerResult, which chooses the form of
 * the answer. Each failing step answers for itself and ends the request, so one answer is written.
 */
#include "internal/server/serv/scanner.h"

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/scanner.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/save_param_struct.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kNoResult = "Возникла ошибка при получении данных";

// "error", then "warning", then "success" decide the answer; the rest goes under the service id.
void AnswerResult(httpserver::Context& c, std::string_view text, const std::string& servId) {
  // ReadResult sorts the text into one outcome, so the switch has no precedence of its own to
  // keep. An error sends its message alone, while the other outcomes also hand over the result.
  auto outcome = common::ReadResult(text, servId, {.notices = true, .menu = {}, .info = false});
  switch (outcome.kind) {
    case common::OutcomeKind::Error:
      response::SendErr(c, outcome.message);
      return;
    case common::OutcomeKind::Warning:
      response::SendWarning(c, outcome.message, std::move(outcome.result));
      return;
    case common::OutcomeKind::Success:
      response::SendSuccess(c, outcome.message, std::move(outcome.result));
      return;
    // An outcome without a message of these three kinds is still a normal answer, with the result
    // as its content.
    default:
      response::SendNormal(c, std::move(outcome.result));
  }
}

}  // namespace

const global::JsonRecord<ProvideScannerCodeRequest>& ProvideScannerCodeRequest::JsonFields() {
  using R = ProvideScannerCodeRequest;
  static const global::JsonRecord<R> r("ProvideScannerCodeRequest", {
                                                                        {"agentId", &R::AgentId},
                                                                        {"computerName", &R::ComputerName},
                                                                        {"data", &R::Data},
                                                                        {"deviceType", &R::DeviceType},
                                                                        {"deviceModel", &R::DeviceModel},
                                                                        {"idServ", &R::IdServ},
                                                                        {"idOrg", &R::IdOrg},
                                                                    });
  return r;
}

httpserver::Handler ProvideScannerCode(common::IProgram& program) {
  // The handler holds references to both objects, so the program that owns them must outlive it.
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string servId = c.Param("idServ");
    // The id is checked before the body is decoded and a connection opened, so a bad path costs no
    // database work.
    if (!validator.Var(servId, "required,numeric")) {
      response::SendErrWrongParams(c, response::kMsgWrongParams);
      return;
    }
    auto request = global::DecodeRecordStrict<ProvideScannerCodeRequest>(c.Body());
    if (!request) {
      response::SendErrWrongJson(c);
      return;
    }
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::SendErrConnect(c);
      return;
    }
    // The service id comes from the path, not from the body's idServ. Parameter, row and column
    // stay empty and are still written, and PostData goes out as null.
    SaveParamStruct value;
    value.IdServ = servId;
    value.IdOrg = request->IdOrg;
    // The code is stored as a JSON string, never as a number, so "0012" keeps its leading zeros.
    value.Value = boost::json::string(request->Data);
    value.UserId = userId;
    auto json = SaveParamStructJson(value);
    if (!json) {
      response::SendErr(c, kNoResult, {json.error()});
      return;
    }
    if (auto st = common::RunNamed(*conn, "serv SaveScanner", {{"jsonParam", std::move(*json)}},
                                   dbpg::QueryType::Select);
        !st) {
      doc::AnswerQueryFailure(c, st.error());
      return;
    }
    // A missing row is an error here, unlike a row whose cell is NULL, which goes on to the result
    // protocol.
    if (conn->Count == 0) {
      response::SendErr(c, kNoResult);
      return;
    }
    // A NULL cell reads as an empty object.
    AnswerResult(c, conn->Vls(1, 1), servId);
  };
}

}  // namespace tarvik::serv
