/*
 * Asks the database for the new value of a dependent parameter and answers it, or puts the old
 * value back when the database refuses with a message for the user. The query, the restore and the
 * answer share one connection. The service and organisation ids are checked before that connection
 * is taken, so a bad request costs none.
 */
#include "internal/server/serv/depend_param.h"

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/doc/depend_param.h"
#include "internal/server/doc/resave.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/service_ids.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongService = "Переданы неверный идентификатор сервиса";
constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";

}  // namespace

httpserver::Handler GetDependParam(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto id = ServiceIdParam(c, validator, kWrongService);
    // ServiceIdParam gets the context and the error text and has answered a bad id itself, so
    // returning is enough; OrgIdQuery below works the same way.
    if (!id) return;
    const std::string& servId = *id;
    // Passed to the database as it came, as text.
    const std::string prmtId = c.Param("idPrmt");
    auto org = OrgIdQuery(c, validator);
    if (!org) return;
    const std::string& orgId = *org;
    auto conn = dbpg::WriteConnection(config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    const dbpg::ParamMap params{{"id_prmt", prmtId}, {"id_grown", orgId}, {"userId", userId}, {"idserv", servId}};
    if (auto st = common::RunNamed(*conn, "GetDependetParametrV2", params, dbpg::QueryType::Detect); !st) {
      // A null pointer means the error carries no text for the user: then nothing is restored and
      // the general failure is answered with the error attached.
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
    // The answer is built from what the query left on conn, so no other query may run on it in
    // between.
    doc::AnswerDependent(c, *conn, servId);
  };
}

}  // namespace tarvik::serv
