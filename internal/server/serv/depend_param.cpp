#include "internal/server/serv/depend_param.h"

#include <boost/json/object.hpp>

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/doc/resave.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongService = "Переданы неверный идентификатор сервиса";
constexpr std::string_view kWrongOrg = "Неправильный идентификатор организации";
constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";

}  // namespace

httpserver::Handler GetDependParam(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const std::string servId = c.Param("idServ");
    if (auto st = validator.Var(servId, "required,numeric"); !st) {
      response::SendErrWrongParams(c, kWrongService, {st.error()});
      return;
    }
    // Passed to the database as it came, as text.
    const std::string prmtId = c.Param("idPrmt");
    const std::string orgId = c.Query("idOrg");
    if (auto st = validator.Var(orgId, "required,uuid"); !st) {
      response::SendErrWrongParams(c, kWrongOrg, {st.error()});
      return;
    }
    auto conn = dbpg::WriteConnection(config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    const dbpg::ParamMap params{{"id_prmt", prmtId}, {"id_grown", orgId}, {"userId", userId}, {"idserv", servId}};
    if (auto st = common::RunNamed(*conn, "GetDependetParametrV2", params, dbpg::QueryType::Detect); !st) {
      if (const std::string* message = doc::UserMessage(st.error())) {
        common::SaveParam restore;
        restore.IdServ = servId;
        restore.IdOrg = orgId;
        restore.IdPrmt = prmtId;
        restore.UserId = userId;
        doc::ResaveAfterMessage(c, *conn, std::move(restore), *message, servId, response::ResponseCode::CodeError);
      } else {
        response::Error(c, kParamFailed, {WithErrors({st.error()})});
      }
      return;
    }
    auto cell = conn->Vl(1, 1);
    if (conn->Count == 0 || !cell || cell->IsNull()) {
      response::Default(c, boost::json::object{{servId, nullptr}});
      return;
    }
    // Only "error" is read; every other key goes to the client under the service id.
    api::request::AnswerOutcome(c, common::ReadResult(conn->Vls(1, 1), servId, {.notices = false, .menu = {}}));
  };
}

}  // namespace tarvik::serv
