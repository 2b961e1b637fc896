/*
 * Runs the action named in the body as one database call and tells the client to close the form.
 * The handler decodes the body, puts the route's service id and the request's user over it, and
 * passes the record on as JSON text in a single parameter. The action "close" leaves before a
 * connection is taken.
 */
#include "internal/server/serv/exec_action.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/service_ids.h"

namespace tarvik::serv {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongService = "Передан неверный идентификатор сервера";
constexpr std::string_view kActionFailed = "Ошибка при загрузке таблицы";
constexpr std::string_view kClosed = "закрыть";
constexpr std::string_view kClose = "close";

void Closed(httpserver::Context& c) { response::Success(c, kClosed, boost::json::value("ok")); }

}  // namespace

std::string ExecActionJson(const ExecActionRequest& r) {
  boost::json::object o;
  // Follows the order of Fields(). With Action "save", IdServ "12" and the rest empty the text is
  // {"action":"save","id_serv":"12"}.
  for (const auto& f : ExecActionRequest::Fields())
    if (const std::string& v = r.*f.member; !v.empty()) o[f.key] = v;
  return boost::json::serialize(o);
}

httpserver::Handler ExecAction(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto idServ = ServiceIdParam(c, validator, kWrongService);
    if (!idServ) return;
    const std::string orgId = c.Query("idOrg");
    auto request = models::DecodeJson<ExecActionRequest>(c.Body());
    if (!request) {
      response::ErrorWrongJson(c, {WithErrors({request.error()})});
      return;
    }
    // The comparison is exact, so "Close" would go to the database like any other action.
    if (request->Action == kClose) {
      Closed(c);
      return;
    }
    // Set after decoding, so an "id_serv" or "user_id" sent in the body is overwritten and cannot
    // name another service or user.
    request->IdServ = *idServ;
    request->UserId = userId;
    // The organisation of the query wins over the body's "id_org"; without one in the query the
    // body's value stays.
    if (!orgId.empty()) request->IdOrg = orgId;
    auto conn = dbpg::WriteConnection(config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c, {WithErrors({conn.error()})});
      return;
    }
    if (auto st = common::RunNamed(*conn, "serv ExecAction", {{"jsonParam", ExecActionJson(*request)}},
                                   dbpg::QueryType::Detect);
        !st) {
      response::Error(c, kActionFailed, {WithErrors({st.error()})});
      return;
    }
    // What the action answered is not read: the client closes the form after every action the
    // database accepts.
    Closed(c);
  };
}

}  // namespace tarvik::serv
