/*
 * Brings data from an HTTP service into the database. Fetch reads the service's address, token and
 * proxy through the job's own connection, builds a client and returns the body of a successful
 * answer; the job then decodes that body into records, encodes them again and passes the JSON to
 * database functions through Hand. Each step runs only if the one before it succeeded, so a failed
 * request or an undecodable answer leaves the database functions uncalled.
 */
#include "internal/server/jobs/refdata.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <map>
#include <optional>
#include <vector>

#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/jobs/job.h"
#include "internal/server/jobs/refdata_records.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/httpserver/url.h"

namespace tarvik::jobs {
namespace {

// The connection settings of the service, from row 1 of the job's named text.
struct ServiceSettings {
  std::string url, idService, token, proxyType, proxyHost, proxyPort, proxyLogin, proxyPassword;
};

// Has three outcomes: an error when the query fails or a column is missing, an empty optional when
// there is no row, and otherwise the settings of the first row.
global::Expected<std::optional<ServiceSettings>> ReadSettings(dbpg::Conn& c, std::string_view title) {
  dbpg::GetSql(c, title);
  if (auto st = c.Exec(dbpg::QueryType::Select); !st) return st.error();
  if (c.Count == 0) return std::optional<ServiceSettings>();
  ServiceSettings s;
  // The targets point into s, so they must all be filled before s is moved into the result.
  const std::pair<const char*, std::string*> columns[] = {
      {"url", &s.url},
      {"id_service", &s.idService},
      {"Токен", &s.token},
      {"Тип прокси", &s.proxyType},
      {"Адрес прокси", &s.proxyHost},
      {"Порт прокси", &s.proxyPort},
      {"Логин прокси", &s.proxyLogin},
      {"Пароль прокси", &s.proxyPassword},
  };
  // A missing column would read as the lookup's error text, sent as address, token or proxy.
  for (const auto& [name, target] : columns) {
    if (!c.ColumnsIndex.contains(std::string_view(name)))
      return global::Error("the settings of the reference-data service lack the column " + gofmt::Quote(name));
    *target = c.Vls(1, std::string_view(name));
  }
  return std::optional<ServiceSettings>(std::move(s));
}

// The query read as form values (pairs that do not read are dropped), "date" set, keys sorted.
std::string QueryWithDate(std::string_view query, const std::string& date) {
  // The map sorts the keys, while the values of a repeated key keep their order. With the date
  // 2024-05-01, "b=2&a=1&date=x" becomes "a=1&b=2&date=2024-05-01".
  std::map<std::string, std::vector<std::string>> values;
  for (auto& [key, value] : httpserver::ParseQueryString(query)) values[std::move(key)].push_back(std::move(value));
  // Replaces the whole list, so every date already in the stored query is dropped.
  values["date"] = {date};
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out.push_back('&');
      out += httpserver::QueryEscape(key) + "=" + httpserver::QueryEscape(v);
    }
  }
  return out;
}

global::Expected<httpclient::Client> MakeClient(const ServiceSettings& s) {
  httpclient::Options options;
  if (!s.proxyType.empty() && !s.proxyHost.empty()) {
    httpclient::ProxyOptions proxy;
    proxy.url = s.proxyType + "://" + s.proxyHost + (s.proxyPort.empty() ? "" : ":" + s.proxyPort);
    // Credentials are set only as a pair: a login without a password, or the reverse, is ignored.
    if (!s.proxyLogin.empty() && !s.proxyPassword.empty()) proxy.credentials = {s.proxyLogin, s.proxyPassword};
    options.proxy = std::move(proxy);
  }
  return httpclient::Client::New(std::move(options));
}

struct Endpoint {
  std::string_view settings;  // the named text
  std::string_view path;
};

// Settings, client, address and request; the answer's body, or nothing when the job ends here
// (every failure logged).
std::optional<std::string> Fetch(const logging::EntryBuilder& log, dbpg::Conn& c, const Endpoint& endpoint,
                                 const std::string* date) {
  auto settings = ReadSettings(c, endpoint.settings);
  if (!settings) {
    log.Error(settings.error().Message());
    return std::nullopt;
  }
  // A missing row or a row of another service ends the job quietly, with no line of its own in the
  // log.
  if (!*settings || (*settings)->idService != kReferenceServiceId) return std::nullopt;
  // Refers into settings, which stays alive until Fetch returns.
  const ServiceSettings& s = **settings;
  auto client = MakeClient(s);
  if (!client) {
    log.Error(client.error().Message());
    return std::nullopt;
  }
  auto url = ReferenceServiceUrl(s.url, endpoint.path, date);
  if (!url) {
    log.Error(url.error().Message());
    return std::nullopt;
  }
  std::vector<httpclient::Header> headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // Without a token the request goes out with no Authorization header.
  if (!s.token.empty()) headers.emplace_back("Authorization", "Token " + s.token);
  auto answer = client->Get(*url, headers);
  if (!answer) {
    log.Error(answer.error().Message());
    return std::nullopt;
  }
  // An error page is no data: nothing of it reaches the database.
  if (answer->status < 200 || answer->status > 299) {
    log.Error("the reference-data service answered with status " + std::to_string(answer->status));
    return std::nullopt;
  }
  return std::move(answer->body);
}

// "select fn(:js)" with the JSON text; false (logged) when it fails.
bool Hand(const logging::EntryBuilder& log, dbpg::Conn& c, std::string_view fn, std::string json) {
  c.Add("select " + std::string(fn) + "(:js)");
  c.SetParam("js", std::move(json));
  if (auto st = c.Exec(dbpg::QueryType::Select); !st) {
    log.Error(st.error().Message());
    return false;
  }
  return true;
}

}  // namespace

global::Expected<std::string> ReferenceServiceUrl(std::string_view stored, std::string_view path, const std::string* date) {
  // parse_uri wants an absolute address with a scheme; a bare host and path is reported as an
  // error.
  auto parsed = boost::urls::parse_uri(stored);
  if (!parsed) return global::Error("parse " + gofmt::Quote(stored) + ": " + parsed.error().message());
  boost::urls::url u(*parsed);
  // The path is taken as already percent-encoded, which the literals passed by the jobs satisfy.
  // It replaces the stored path entirely and leaves the stored query alone.
  u.set_encoded_path(path);
  // A null date keeps the stored query as it is, whereas a pointer to an empty text still sets
  // "date", with no value. The new query is a complete separate string before u is changed, so the
  // view of the old one is not read after the change.
  if (date) u.set_encoded_query(QueryWithDate(u.encoded_query(), *date));
  return std::string(u.buffer());
}

void UpdateBanks(const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
  // The log lines carry the job name "UpgradeBIC", although the registry knows this function as
  // "UpdateBanks".
  RunJob(prog, databaseId, {"UpgradeBIC", true}, payload, [&](const logging::EntryBuilder& log) {
    auto c = dbpg::NewConnection({}, databaseId);
    if (!c) return LogConnectError(log, c.error());
    auto body = Fetch(log, *c, {"ВИР для получения банков", "/api/v1/banks"}, nullptr);
    if (!body) return;
    // All three lists are decoded before the first is handed over, so a wrong value in the regions
    // also keeps the banks from being written.
    auto banks = DecodeBResponse(*body);
    if (!banks) return log.Error(banks.error().Message());
    // Each list only after the one before it was taken: complete lists, repeated by the next run.
    Hand(log, *c, "pbnk.create_or_update_from_jsonb", EncodeActBanks(banks->ActBanks)) &&
        Hand(log, *c, "pbnk.annul_from_jsonb", EncodeDelBanks(banks->DelBanks)) &&
        Hand(log, *c, "pspr.create_or_update_from_jsonb", EncodeRegions(banks->Regions));
  });
}

void UpdateCurrency(const common::IProgram& prog, const std::string& payload, const std::string& databaseId) {
  // Logged as "UpdateExchangeRate", while the registry key is "UpdateCurrency".
  RunJob(prog, databaseId, {"UpdateExchangeRate", true}, payload, [&](const logging::EntryBuilder& log) {
    UpdateCurrencyOptions options;
    // An empty payload is not valid JSON, so it skips the decoder and leaves the options at their
    // defaults. A payload that is present but wrong ends the job before a connection is taken.
    if (!payload.empty()) {
      auto decoded = DecodeUpdateCurrencyOptions(payload);
      if (!decoded) return log.Error(decoded.error().Message());
      options = std::move(*decoded);
    }
    auto c = dbpg::NewConnection({}, databaseId);
    if (!c) return LogConnectError(log, c.error());
    auto body = Fetch(log, *c, {"ВИР для получения курса валют", "/api/v1/exchange-rates"}, &options.OnDate);
    if (!body) return;
    auto rates = DecodeRExchangeRate(*body);
    if (!rates) return log.Error(rates.error().Message());
    Hand(log, *c, "pval.save_curs_from_vns", EncodeRExchangeRate(*rates));
  });
}

}  // namespace tarvik::jobs
