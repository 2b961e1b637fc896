/*
 * Passes the body of an HTTP request to a database function and returns the text it yields. The
 * handler loads the body, connects to the database chosen by the request's host, and runs the
 * function with the body and the user id from the request context.
 */
#include "internal/server/ext1c/receive_objects.h"

#include "internal/server/dbpg/first_cell.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::ext1c {
namespace {

constexpr std::string_view kSyncSql = "select pext.recive_from_1c(:j1, :idpers)";
constexpr std::string_view kSyncFailed = "Не удалось синхронизировать ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// These answers are bare JSON texts, not the envelope.
void BareText(httpserver::Context& c, int status, std::string_view text) {
  std::string body;
  // Quotes and escapes the text, so the answer stays valid JSON even when a database message
  // contains quotes.
  global::AppendJsonString(body, text);
  c.WriteAnswer(status, "application/json", std::move(body));
  c.Abort();
}

}  // namespace

httpserver::Handler ReceiveObjects(common::IProgram&) {
  return [](httpserver::Context& c) {
    if (!c.LoadBody()) {
      BareText(c, 422, response::kMsgWrongJson);
      return;
    }
    const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
    auto conn = dbpg::New(c.Host());
    if (!conn) {
      response::ErrorConnect(c);
      return;
    }
    std::string_view body = c.Body();
    // substr shortens itself to the body's length, so an empty or very short body merely compares
    // unequal.
    if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark) body.remove_prefix(kByteOrderMark.size());
    conn->Add(kSyncSql);
    conn->SetParam("j1", std::string(body));
    conn->SetParam("idpers", userId);
    auto result = dbpg::QueryFirstText(*conn);
    if (!result) {
      BareText(c, 500, std::string(kSyncFailed) + result.error().Message());
      return;
    }
    // A result without a value is answered with status 200 and an empty body.
    c.WriteAnswer(200, "application/json", result->value_or(""));
  };
}

}  // namespace tarvik::ext1c
