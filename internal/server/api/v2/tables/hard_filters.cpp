/*
 * Saves or removes an extended filter of a table, for one user or for everybody. The four handlers
 * differ only in the Route record they hand to Flow, which does all the work: it decodes the body,
 * checks the ids, builds the parameters and runs one stored SQL text. The shape of idObj chooses
 * between the document text and the service text. Input is checked before a connection is asked
 * for, so a body that fails these checks ends without touching the database.
 */
#include "internal/server/api/v2/tables/hard_filters.h"

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/models/hard_filters.h"
#include "internal/server/response/response.h"

namespace tarvik::api::tables {
namespace {

using response::WithErrors;

constexpr std::string_view kWrongParam = "Идентификатор параметра должен быть числом";
constexpr std::string_view kWrongService = "Идентификатор сервиса должен быть числом";

// One table route: the store texts of document and service tables, whether the filter is the
// caller's (the texts then get :userId), whether it stores the posted filter or removes it, and
// what success says.
struct Route {
  std::string_view documentTitle;
  std::string_view serviceTitle;
  bool personal;
  bool save;
  std::string_view done;
};

constexpr std::string_view kSaved = "Сохранение расширенных фильтров выполнено успешно";
constexpr std::string_view kRemoved = "Удаление расширенных фильтров выполнено успешно";
constexpr std::string_view kPersonalDoc = "Сохранение сложных фильтров для таблиц";
constexpr std::string_view kPersonalServ = "Сохранение сложных фильтров для таблиц в сервисах";
constexpr std::string_view kCommonDoc = "Сохранение общих сложных фильтров для таблиц";
constexpr std::string_view kCommonServ = "Сохранение общих сложных фильтров для таблиц в сервисах";

constexpr Route kSet{kPersonalDoc, kPersonalServ, true, true, kSaved};
// Removal runs the same texts as saving; the false in save makes Flow send an empty filter through
// them.
constexpr Route kDelete{kPersonalDoc, kPersonalServ, true, false, kRemoved};
constexpr Route kSetCommon{kCommonDoc, kCommonServ, false, true, kSaved};
constexpr Route kDeleteCommon{kCommonDoc, kCommonServ, false, false, kRemoved};

httpserver::Handler Flow(common::IProgram& program, Route route) {
  const auto& config = program.Config();
  const auto& v = program.Validate();
  // The route is copied into the handler, while the configuration and the validator are held by
  // reference and must outlive it.
  return [&config, &v, route](httpserver::Context& c) {
    const std::string userId = request::UserId(c);
    auto body = global::DecodeRecordStrict<models::HardFilterSave>(c.Body());
    if (!body) {
      response::Error(c, response::kMsgWrongJson, {WithErrors({body.error()})});
      return;
    }
    auto paramId = models::ParseId(body->IdParam);
    if (!paramId) {
      response::Error(c, kWrongParam, {WithErrors({paramId.error()})});
      return;
    }
    std::string hfilter;
    // On removal a filter present in the body is ignored and hfilter stays empty, whatever the
    // client posted.
    if (route.save) {
      if (auto st = global::JsonKind<models::OptionalHardFilter>::Write(hfilter, body->HardFilter); !st) {
        response::Error(c, response::kMsgWrongJson, {WithErrors({st.error()})});
        return;
      }
    }
    // A document is named by its UUID; anything else must be a service's number.
    const bool document = static_cast<bool>(v.Var(body->IdObj, "required,uuid"));
    // With an idObj of "42" the UUID check fails, ParseId reads the number, and the service text
    // gets id_serv and id_org besides id_prmt and hfilter. A UUID adds neither, so the document's
    // own id is not passed on.
    dbpg::ParamMap params{{"id_prmt", *paramId}, {"hfilter", std::move(hfilter)}};
    if (!document) {
      auto serviceId = models::ParseId(body->IdObj);
      if (!serviceId) {
        response::Error(c, kWrongService, {WithErrors({serviceId.error()})});
        return;
      }
      params.emplace("id_serv", *serviceId);
      params.emplace("id_org", body->IdOrg);
    }
    // Bound for the caller's own filter alone, since a common one belongs to no single user.
    if (route.personal) params.emplace("userId", userId);
    auto conn = request::Connect(c, config);
    if (!conn) return;
    const auto title = document ? route.documentTitle : route.serviceTitle;
    if (auto st = common::RunNamed(*conn, title, params, dbpg::QueryType::Detect); !st) {
      response::SendErrQuery(c, {st.error().Message()});
      return;
    }
    response::Success(c, route.done);
  };
}

}  // namespace

httpserver::Handler SetHardFilter(common::IProgram& program) { return Flow(program, kSet); }
httpserver::Handler DeleteHardFilter(common::IProgram& program) { return Flow(program, kDelete); }
httpserver::Handler SetCommonHardFilter(common::IProgram& program) { return Flow(program, kSetCommon); }
httpserver::Handler DeleteCommonHardFilter(common::IProgram& program) { return Flow(program, kDeleteCommon); }

}  // namespace tarvik::api::tables
