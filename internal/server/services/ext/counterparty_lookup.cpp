/*
 * Gives the registry's raw answer for a search text, trying the cache before the network. One
 * connection runs up to three statements in turn: the settings, the cache query and, after a
 * successful request, the store. The settings values are therefore copied into locals before the
 * next statement runs. The body is returned undecoded together with the service id, by which the
 * caller picks a converter.
 */
#include "internal/server/services/ext/counterparty_lookup.h"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "internal/server/common/named_query.h"
#include "pkg/global/json.h"
#include "pkg/httpclient/httpclient.h"

namespace tarvik::services::ext {
namespace {

constexpr std::string_view kSettingsSql = "ВИР для заполнения контрагента";
constexpr std::string_view kCacheSql = "ВИР значение кэша по контрагенту";
// One statement: the (id_type, query) row updated, a row inserted when there was none.
constexpr std::string_view kStoreSql =
    "with updated as (update ext_services set value = :value, id_service = :id_service, created = current_timestamp "
    "where id_type = :id_type and query = :query returning 1) "
    "insert into ext_services (id_type, id_service, query, value, created) "
    "select :id_type, :id_service, :query, :value, current_timestamp where not exists (select 1 from updated)";

// A cell bound again as the kind it was read as.
dbpg::Param AsParam(const dbpg::Cell& cell) {
  // Keeping the cell's own type lets a settings value go into the next query without a detour
  // through text; an empty cell (monostate) is bound as null.
  return std::visit(
      [](const auto& v) -> dbpg::Param {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else return dbpg::Param(v);
      },
      cell.v);
}

// The proxy of the settings: scheme://address[:port], none when either is empty or the result
// is no URL; Basic credentials when login and password are both given.
std::optional<httpclient::ProxyOptions> Proxy(const dbpg::Conn& conn) {
  const std::string scheme = conn.Vls(1, "Тип прокси");
  const std::string address = conn.Vls(1, "Адрес прокси");
  if (scheme.empty() || address.empty()) return std::nullopt;
  std::string url = scheme + "://" + address;
  if (const std::string port = conn.Vls(1, "Порт прокси"); !port.empty()) url += ":" + port;
  // Settings that make no valid URL mean a direct request, not a failed lookup.
  if (!boost::urls::parse_uri(url)) return std::nullopt;
  httpclient::ProxyOptions proxy{url, {}};
  const std::string login = conn.Vls(1, "Логин прокси");
  const std::string password = conn.Vls(1, "Пароль прокси");
  if (!login.empty() && !password.empty()) proxy.credentials = {login, password};
  return proxy;
}

}  // namespace

global::Expected<LookupAnswer> execQueryVIR(dbpg::Conn& conn, const std::string& searchText) {
  if (auto st = common::RunNamed(conn, kSettingsSql, {}, dbpg::QueryType::Select); !st) return st.error();
  // No settings row is not an error: the empty service id tells the caller that there is nothing
  // to convert.
  if (conn.Count == 0) return LookupAnswer{};
  auto lifetime = conn.Vl(1, "Время жизни кэша");
  if (!lifetime) return lifetime.error();
  auto idType = conn.Vl(1, "id_type");
  if (!idType) return idType.error();
  // Copies, because conn is reused below and the type is needed twice: for the cache query and
  // again for the store.
  const dbpg::Cell days = *lifetime;
  const dbpg::Cell type = *idType;
  // The service id comes from the settings row, so a cached body is returned with it as well.
  LookupAnswer out{{}, conn.Vls(1, "id_service")};
  const std::string url = conn.Vls(1, "url");
  const std::string token = conn.Vls(1, "Токен");
  auto proxy = Proxy(conn);

  // Whether a cached answer is still fresh is left to the query, which gets the lifetime as
  // "days".
  if (auto st = common::RunNamed(conn, kCacheSql, {{"query", searchText}, {"id_type", AsParam(type)}, {"days", AsParam(days)}},
                                 dbpg::QueryType::Select);
      !st)
    return st.error();
  if (conn.Count > 0) {
    out.body = conn.Vls(1, "value");
    return out;
  }

  auto client = httpclient::Client::New({.timeout = std::chrono::seconds(30), .proxy = proxy});
  // A client that cannot be made with the proxy is tried once more without it; only a second
  // failure ends the lookup.
  if (!client && proxy) client = httpclient::Client::New({.timeout = std::chrono::seconds(30), .proxy = std::nullopt});
  if (!client) return client.error();
  std::vector<httpclient::Header> headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Token " + token);
  auto body = global::ToJson(boost::json::object{{"query", searchText}});
  if (!body) return body.error();
  auto answer = client->Do("POST", url, headers, *body);
  if (!answer) return answer.error();
  // 200 to 299 pass. Anything else, 300 included, returns before the store below, so a refusal
  // never replaces a cached answer.
  if (answer->status < 200 || answer->status >= 300)
    return global::Error("the lookup service answered HTTP " + std::to_string(answer->status));

  conn.Add(kStoreSql);
  conn.SetParam("id_type", AsParam(type));
  conn.SetParam("id_service", out.serviceId);
  conn.SetParam("query", searchText);
  conn.SetParam("value", answer->body);
  // The body is moved out only after this statement has run, since it is bound as "value". A
  // failed store is returned as an error in place of the body.
  if (auto st = conn.Exec(dbpg::QueryType::Insert); !st) return st.error();
  out.body = std::move(answer->body);
  return out;
}

}  // namespace tarvik::services::ext
