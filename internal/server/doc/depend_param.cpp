/*
 * Fetches a parameter's recalculated value and answers it under the document's id. The handler
 * takes one connection and uses it in a fixed order: the document's descriptor first, since it
 * supplies a bound value, then the named text, then either AnswerDependent on the result or, after
 * a refusal, the restore.
 */
#include "internal/server/doc/depend_param.h"

#include <boost/json/object.hpp>

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/document_id.h"
#include "internal/server/doc/resave.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kParamFailed = "Ошибка при изменении параметра";
constexpr std::string_view kTitle = "GetDependetParametr";

}  // namespace

httpserver::Handler GetDependParam(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    auto id = DocumentIdParam(c, validator);
    if (!id) return;
    const std::string& docId = *id;
    // Passed to the database as it came, as text.
    const std::string prmtId = c.Param("idPrmt");
    const std::string userId = api::request::UserId(c);
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::ErrorConnect(c);
      return;
    }
    // A document without a descriptor row is answered as a failed lookup is.
    auto obj = GetParamOBJ(docId, *conn);
    if (obj.error) {
      response::ErrorConnect(c);
      return;
    }
    const dbpg::ParamMap params{
        {"id_prmt", prmtId}, {"id_grown", obj.value.id_grown}, {"userId", userId}, {"id_obj", docId}};
    if (auto st = common::RunNamed(*conn, kTitle, params, dbpg::QueryType::Select); !st) {
      // Only an error that carries a message for the user leads to the restore; a null pointer
      // means there is none, and the client gets the general text. The status is declared in the
      // if, so it is still alive while the message is used.
      if (const std::string* message = UserMessage(st.error())) {
        common::SaveParam restore;
        restore.IdObj = docId;
        restore.IdPrmt = prmtId;
        restore.UserId = userId;
        ResaveAfterMessage(c, *conn, std::move(restore), *message, docId);
      } else {
        response::Error(c, kParamFailed);
      }
      return;
    }
    AnswerDependent(c, *conn, docId);
  };
}

void AnswerDependent(httpserver::Context& c, const dbpg::Conn& conn, const std::string& key) {
  // Reads the connection's current result, so no other statement may run on it between the
  // dependent-parameter text and this call. With key "k" and a NULL cell the answer is {"k":
  // null}.
  auto cell = conn.Vl(1, 1);
  if (conn.Count == 0 || !cell || cell->IsNull()) {
    response::Default(c, boost::json::object{{key, nullptr}});
    return;
  }
  api::request::AnswerOutcome(c, common::ReadResult(conn.Vls(1, 1), key, {.notices = false, .menu = {}}));
}

}  // namespace tarvik::doc
