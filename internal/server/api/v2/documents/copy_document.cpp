/*
 * Checks the document id from the route and the organisation id from the query string, then hands
 * both with the caller's id to the shared creation routine, which runs the copy.
 */
#include "internal/server/api/v2/documents/copy_document.h"

#include "internal/server/api/request/request.h"
#include "internal/server/doc/create_document.h"
#include "internal/server/doc/document_id.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::api::documents {
namespace {

constexpr std::string_view kWrongOrgId = "Неправильный идентификатор организации";

}  // namespace

httpserver::Handler CopyDocument(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    auto docId = doc::DocumentIdParam(c, validator, true);
    if (!docId) return;
    const std::string orgId = c.Query("idOrg");
    // "required,uuid" turns away a missing or malformed idOrg before any database work starts, so
    // the creation routine only receives a well-formed organisation id.
    if (auto st = validator.Var(orgId, "required,uuid"); !st) {
      response::ErrorWrongParams(c, kWrongOrgId, {response::WithErrors({st.error()})});
      return;
    }
    doc::RunCreation(c, config.GetDatabaseId(c.Host()),
                     {.title = "Создание копии документа",
                      .params = {{"id_obj", *docId}, {"userid", request::UserId(c)}, {"id_org", orgId}},
                      .withErrors = true,
                      .stop = c.StopToken()});
  };
}

}  // namespace tarvik::api::documents
