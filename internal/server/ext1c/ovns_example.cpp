/*
 * Sends a test request to 1C and answers the client with what the database made of the result. The
 * two entry points differ only in the Target they hand to FillExample, which reads the connection
 * settings with one named query, calls ODataRequest, checks the answer and passes its body to a
 * second named query. CReturnObjWrappedJSON turns the text that query returns into the response. A
 * failing step writes its own error and returns, so later steps can rely on the earlier ones.
 */
#include "internal/server/ext1c/ovns_example.h"

#include <boost/json.hpp>

#include "internal/server/common/named_query.h"
#include "internal/server/ext1c/odata_request.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::ext1c {
namespace {

constexpr std::string_view kSettingSql = "Параметры подключения ОВНС example";
constexpr std::string_view kRowSql = "Параметры подключения ОВНС example к подстроке";
constexpr std::string_view kStoreSql = "ОВНС сохранить результат получения по example";
constexpr std::string_view kStoreRowSql = "ОВНС сохранить результат получения по example к подстроке";
constexpr std::string_view kReadFailed = "Ошибка при работе с базой данных (перед отправкой запроса к 1С)";
constexpr std::string_view kStoreFailed = "Ошибка при работе с базой данных (обработка результата)";
constexpr std::string_view kNoUrl = "Не заполнено поле тестового запроса ";
constexpr std::string_view kNoUser = "Не заполнено имя пользователя 1С в ВНС ";
constexpr std::string_view kFetchFailed = "Ошибка при извлечении данных из 1С ";
constexpr std::string_view kEmptyAnswer = "Ошибка - пустой результат от 1С";
constexpr std::string_view kOneCError = "Ошибка 1C : ";

// What sets the test of a whole setting apart from that of one table row: the two queries, their
// keys and, through row, which checks apply.
struct Target {
  std::string_view settingsSql;
  std::string_view storeSql;
  dbpg::ParamMap keys;  // :id_ovns and, for a row, :id_row
  bool row = false;
};

bool Is2xx(long status) { return status >= 200 && status < 300; }

// 1C's error answer of a row test: {"odata.error": {"code", "message": {"value"}}}; nullopt
// when the body is not of that form or its code is empty.
std::optional<std::string> ODataError(const std::string& body) {
  auto v = global::ParseJson(body);
  if (!v || !v->is_object()) return std::nullopt;
  const auto* e = v->as_object().if_contains("odata.error");
  if (!e || !e->is_object()) return std::nullopt;
  std::string code, text;
  if (!global::ReadJsonText(e->as_object(), "code", code)) return std::nullopt;
  if (const auto* m = e->as_object().if_contains("message"); m && m->is_object())
    if (!global::ReadJsonText(m->as_object(), "value", text)) return std::nullopt;
  if (code.empty()) return std::nullopt;
  // A code "9" with the message value "Not found" gives "9: Not found"; without a message object
  // the text is just "9: ".
  return code + ": " + text;
}

void FillExample(httpserver::Context& c, dbpg::Conn& conn, const Target& t, const std::string& docId,
                 const std::string& userId) {
  if (auto st = common::RunNamed(conn, t.settingsSql, t.keys, dbpg::QueryType::Select); !st) {
    response::SendErrQuery(c, {std::string(kReadFailed)});
    return;
  }
  // Without a row every column reads as the cell reader's error text, so the request stops at
  // the method check.
  const std::string url = conn.Vls(1, "url");
  const std::string user = conn.Vls(1, "user_name");
  const std::string password = conn.Vls(1, "pwd");
  const std::string method = conn.Vls(1, "http_method");
  // Only the test of a whole setting reports an empty address or user name by itself; a row goes
  // straight on to the request.
  if (!t.row && url.empty()) {
    response::SendErr(c, kNoUrl);
    return;
  }
  if (!t.row && user.empty()) {
    response::SendErr(c, kNoUser);
    return;
  }
  // No body is passed, so even a setting whose method is POST sends none.
  auto answer = ODataRequest(url, user, password, std::nullopt, method);
  if (!answer) {
    response::SendErr(c, std::string(kFetchFailed) + answer.error().Message());
    return;
  }
  const std::string& body = answer->body;
  const std::string statusError = std::string(kFetchFailed) + "HTTP " + std::to_string(answer->status);
  // 1C's own error is looked for before the status is judged, so the client sees its text rather
  // than a bare "HTTP 500".
  if (!t.row) {
    if (body.empty()) {
      response::SendErr(c, kEmptyAnswer);
      return;
    }
    // A plain text search: the words anywhere in the body count as an error, and the whole body is
    // shown. The row test parses the body instead and shows only code and message.
    if (body.find("odata.error") != std::string::npos) {
      response::SendErr(c, std::string(kOneCError) + body);
      return;
    }
  } else if (auto e = ODataError(body)) {
    response::SendErr(c, *e);
    return;
  }
  // An answer outside 2xx is no result of 1C (an error page of a proxy or of the web server).
  if (!Is2xx(answer->status)) {
    response::SendErr(c, statusError);
    return;
  }
  // The storing query takes the same keys as the settings query, plus the user and the raw answer.
  dbpg::ParamMap params = t.keys;
  params["userId"] = userId;
  params["answer1c"] = body;
  if (auto st = common::RunNamed(conn, t.storeSql, params, dbpg::QueryType::Select); !st) {
    // P0001 is what a plain RAISE EXCEPTION in PL/pgSQL yields, so the message raised by the
    // database code goes to the client unchanged.
    if (const auto* db = st.error().Db(); db && db->sqlstate == "P0001")
      response::SendErrQuery(c, {db->message});
    else if (t.row)
      response::SendErrQuery(c, {std::string(kStoreFailed)});
    else
      response::SendErrQuery(c, {std::string(kStoreFailed) + " " + st.error().Message()});
    return;
  }
  // Without a row the text is empty, which counts as {}, and the client gets an empty object under
  // docId.
  CReturnObjWrappedJSON(c, docId, conn.Count > 0 ? conn.Vls(1, 1) : std::string());
}

}  // namespace

void CReturnObjWrappedJSON(httpserver::Context& c, const std::string& objectId, const std::string& json) {
  boost::json::object object;
  if (auto v = global::ParseJson(json); v && v->is_object()) object = std::move(v->as_object());
  // The presence of the member decides, whatever its value. It points into object, so it has to be
  // dealt with before object is moved below.
  if (const auto* e = object.if_contains("error")) {
    response::SendErr(c, global::JsonToString(*e));
    return;
  }
  boost::json::object result;
  // With objectId "42" the stored text {"a":1} is answered as {"42":{"a":1}}.
  result[objectId] = std::move(object);
  response::Default(c, std::move(result));
}

void OvnsFillExample(httpserver::Context& c, dbpg::Conn& conn, const std::string& docId, const std::string& userId) {
  FillExample(c, conn, {kSettingSql, kStoreSql, {{"id_ovns", docId}}, false}, docId, userId);
}

void OvnsFillExampleChild(httpserver::Context& c, dbpg::Conn& conn, const std::string& docId, const std::string& rowId,
                          const std::string& userId) {
  // The result of a row is also returned under docId; rowId serves only as a query key.
  FillExample(c, conn, {kRowSql, kStoreRowSql, {{"id_ovns", docId}, {"id_row", rowId}}, true}, docId, userId);
}

}  // namespace tarvik::ext1c
