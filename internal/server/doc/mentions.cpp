/*
 * Answers mention candidates by running the SQL text that a parameter's configuration names. The
 * document id, the parameter id and then the body are checked first, and only then is a connection
 * taken, so a malformed request costs none. That one connection reads the configuration and then
 * runs the query, whose first cell has to hold a JSON list, which becomes the answer.
 */
#include "internal/server/doc/mentions.h"

#include <boost/json/array.hpp>

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/doc/document_id.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/models/card_edit.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kBadResult = "Некорректный json из процедуры обработки";
// Two bytes in UTF-8, C2 A0, so it is replaced as a text and not as a single char.
constexpr std::string_view kNoBreakSpace = "\u00a0";

// The candidates: a JSON list of objects (a null element stays null), their keys sorted as a
// map is written; nothing for any other text.
std::optional<boost::json::value> Candidates(std::string_view text) {
  auto v = global::ParseJson(text);
  if (!v || !v->is_array()) return std::nullopt;
  // One element of another kind, as the 5 in [{"id":1},5], rejects the whole list.
  for (const auto& item : v->get_array())
    if (!item.is_object() && !item.is_null()) return std::nullopt;
  global::SortKeys(*v);
  return std::move(*v);
}

void QueryFailed(httpserver::Context& c, const global::Error& e) { response::ErrorQuery(c, {WithErrors({e})}); }

}  // namespace

httpserver::Handler GetMentions(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    auto id = DocumentIdParam(c, validator);
    if (!id) return;
    const std::string& docId = *id;
    const std::string prmtId = c.Param("idPrmt");
    if (auto st = validator.Var(prmtId, "required,numeric"); !st) {
      response::ErrorWrongParams(c, response::kMsgWrongParams, {WithErrors({st.error()})});
      return;
    }
    auto body = global::DecodeRecordStrict<models::GetMentionsPayload>(c.Body());
    if (!body) {
      response::ErrorWrongJson(c, {WithErrors({body.error()})});
      return;
    }
    if (auto st = validator.Var(body->IdCol, "omitempty,numeric"); !st) {
      response::ErrorWrongJson(c, {WithErrors({st.error()})});
      return;
    }
    // The no-break spaces are removed, not turned into plain ones: "a", no-break space, "b"
    // becomes "ab". Search goes to the query as it came.
    const std::string text = global::ReplaceAll(body->Text, kNoBreakSpace, "");
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) return QueryFailed(c, conn.error());
    const int64_t prmt = global::ToInt64(prmtId);
    // idCol only changes whose configuration is read: with idPrmt 15 and idCol 27 the query comes
    // from 27, while :id_prmt stays 15.
    auto cfg = GetParamCP(body->IdCol.empty() ? prmt : global::ToInt64(body->IdCol), *conn);
    if (cfg.error) return QueryFailed(c, *cfg.error);
    const dbpg::ParamMap params{{"id_obj", docId},
                                {"id_prmt", prmt},
                                {"search", body->Search},
                                {"text", text},
                                {"userid", api::request::UserId(c)}};
    // The configuration has been read by now, so the Conn's buffer and result are free for this
    // statement.
    dbpg::GetSql(*conn, cfg.value.QuerySelect);
    for (const auto& [name, value] : params) conn->SetParam(name, value);
    auto cell = dbpg::QueryFirstText(*conn);
    if (!cell) return QueryFailed(c, cell.error());
    // The query succeeded but gave no value: the client gets an empty list, not an error.
    if (!*cell) {
      response::Default(c, boost::json::array());
      return;
    }
    auto candidates = Candidates(**cell);
    if (!candidates) {
      response::Error(c, kBadResult);
      return;
    }
    response::Default(c, std::move(*candidates));
  };
}

}  // namespace tarvik::doc
