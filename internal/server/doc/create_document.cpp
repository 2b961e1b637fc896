/*
 * Turns five kinds of creation request into one shared run: each handler gathers ids from the
 * route, the query or the body, packs them with a text title into a Creation and hands that to
 * RunCreation, which connects, runs the text and answers. The two routes that derive from an
 * existing document differ only in title and share FromDocument. Input that does not pass its
 * check or does not decode ends the handler before a connection is taken. Handlers keep references
 * into the program's configuration and validator, so both must outlive them.
 */
#include "internal/server/doc/create_document.h"

#include <boost/json/object.hpp>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/document_id.h"
#include "internal/server/models/create_document.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

// The errors of a failure when the member carries them.
response::Options Errors(const Creation& k, const global::Error& e) {
  // With withErrors left false, as the handlers below leave it, the options stay empty and the
  // answer carries no error detail.
  if (!k.withErrors) return {};
  return {WithErrors({e})};
}

// A member on a document's own route: the document id checked, the user and the organisation
// of the query bound.
httpserver::Handler FromDocument(common::IProgram& program, std::string_view title) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  // The title is captured as a view, not a copy: callers must pass text that lives as long as the
  // handler, as the string literals below do.
  return [&config, &validator, title](httpserver::Context& c) {
    auto id = DocumentIdParam(c, validator);
    if (!id) return;
    const std::string& docId = *id;
    RunCreation(c, config.GetDatabaseId(c.Host()),
                {.title = title,
                 .params = {{"id_obj", docId}, {"userid", api::request::UserId(c)}, {"id_org", c.Query("idOrg")}}});
  };
}

}  // namespace

void RunCreation(httpserver::Context& c, const std::string& databaseId, Creation k) {
  auto conn = dbpg::NewConnection(k.stop, databaseId);
  if (!conn) {
    response::ErrorConnect(c, Errors(k, conn.error()));
    return;
  }
  if (auto st = common::RunNamed(*conn, k.title, k.params, k.kind); !st) {
    response::ErrorQuery(c, Errors(k, st.error()));
    return;
  }
  // The cell is read from the result the statement has just left on the connection. An empty text
  // is not NULL, so it would be answered as {"id": ""}.
  auto cell = conn->Vl(1, 1);
  if (conn->Count == 0 || !cell || cell->IsNull()) {
    response::Error(c, k.noId);
    return;
  }
  response::Default(c, boost::json::object{{"id", conn->Vls(1, 1)}});
}

httpserver::Handler NewVersionDocument(common::IProgram& program) { return FromDocument(program, "Создание новой версии"); }

httpserver::Handler NewExecutionDocument(common::IProgram& program) {
  return FromDocument(program, "Создание нового исполнения");
}

httpserver::Handler OpenReport(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    auto id = DocumentIdParam(c, validator);
    if (!id) return;
    const std::string& docId = *id;
    auto p = global::DecodeRecordStrict<models::OpenReportPayload>(c.Body());
    if (!p) {
      response::ErrorWrongJson(c, {WithErrors({p.error()})});
      return;
    }
    // Does not go through FromDocument because it binds id_prmt from the body in place of id_org,
    // and a missing id is worded for a report.
    RunCreation(c, config.GetDatabaseId(c.Host()),
                {.title = "Создать отчет из документа",
                 .params = {{"id_obj", docId}, {"userid", api::request::UserId(c)}, {"id_prmt", p->IdParam}},
                 .noId = kReportNotCreated});
  };
}

httpserver::Handler CreateDocument(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    RunCreation(c, config.GetDatabaseId(c.Host()),
                {.title = "Создание нового документа",
                 .params = {{"id_cls", c.Query("idCls")}, {"userid", api::request::UserId(c)}, {"id_org", c.Query("idOrg")}},
                 .kind = dbpg::QueryType::Detect});
  };
}

httpserver::Handler CreateDocumentAdditionally(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto p = global::DecodeRecordStrict<models::CreateDocumentAdditionallyPayload>(c.Body());
    if (!p) {
      response::SendErrWrongJson(c);
      return;
    }
    // The body's Org is bound as id_grown here, not as id_org as in CreateDocument; the names must
    // match those the text uses.
    RunCreation(c, config.GetDatabaseId(c.Host()),
                {.title = "Создание документа из меню дополнительно",
                 .params = {{"id_obj", p->Id}, {"userid", api::request::UserId(c)}, {"id_grown", p->Org}, {"id_cls", p->IdCls}},
                 .kind = dbpg::QueryType::Detect});
  };
}

}  // namespace tarvik::doc
