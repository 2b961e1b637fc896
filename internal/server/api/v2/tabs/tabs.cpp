/*
 * Reads a user's pinned tabs and replaces them with a posted list. Each handler connects, loads
 * its named SQL text, binds the user id and runs it; RunOrAnswer replies itself on failure, so the
 * handler then just returns. The posted list is decoded and encoded again before the connection is
 * opened, so a body that does not decode never reaches the database.
 */
#include "internal/server/api/v2/tabs/tabs.h"

#include "internal/server/api/request/request.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/models/pinned_tab.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::api::tabs {
namespace {

constexpr std::string_view kReadTitle = "ПЕРС Получить закрепленные вкладки";
constexpr std::string_view kRefreshTitle = "ПЕРС Обновить закрепленные вкладки";
constexpr std::string_view kReadFailed = "Возникла ошибка при получении закрепленных вкладок";
constexpr std::string_view kRefreshFailed = "Возникла ошибка при обновлении вкладок";

}  // namespace

httpserver::Handler GetPinnedTabs(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    dbpg::GetSql(*conn, kReadTitle);
    conn->SetParam("userId", request::UserId(c));
    if (!request::RunOrAnswer(c, *conn, dbpg::QueryType::Select, kReadFailed)) return;
    // Whatever the database holds, what it gives back is pinned.
    std::vector<models::PinnedTab> tabs;
    tabs.reserve(conn->Count);
    for (int row = 1; row <= conn->Count; ++row) tabs.push_back({conn->Vls(row, "title"), conn->Vls(row, "route"), true});
    // No rows give a filled optional holding an empty list, which is distinct from an optional
    // with no list at all.
    response::Default(c, models::ToJsonValue(std::optional(std::move(tabs))));
  };
}

httpserver::Handler RefreshPinnedTabs(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto tabs = models::DecodePinnedTabs(c.Body());
    if (!tabs) {
      response::ErrorWrongJson(c);
      return;
    }
    // The statement gets JSON written from the decoded tabs, not the client's raw body.
    auto routes = global::ToJson(models::ToJsonValue(*tabs));
    if (!routes) {
      response::ErrorWrongJson(c);
      return;
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    dbpg::GetSql(*conn, kRefreshTitle);
    conn->SetParam("userId", request::UserId(c));
    conn->SetParam("json_routes", std::move(*routes));
    if (!request::RunOrAnswer(c, *conn, dbpg::QueryType::Detect, kRefreshFailed)) return;
    response::Default(c, "ok");
  };
}

}  // namespace tarvik::api::tabs
