/*
 * Turns the document id of the path into either a checked text or an error answer already sent, so
 * a caller given nothing must just return.
 */
#include "internal/server/doc/document_id.h"

#include "internal/server/response/response.h"

namespace tarvik::doc {

std::optional<std::string> DocumentIdParam(httpserver::Context& c, const models::Validator& v, bool withError) {
  std::string docId = c.Param("idDoc");
  auto st = v.Var(docId, "required,uuid");
  if (st) return docId;
  response::Options opts;
  if (withError) opts = {response::WithErrors({st.error()})};
  response::ErrorWrongParams(c, kWrongDocId, opts);
  return std::nullopt;
}

}  // namespace tarvik::doc
