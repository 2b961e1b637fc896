/*
 * Sends one HTTP request to a 1C address and returns the response. The method is checked first,
 * then the client is built and the body encoded; each of these steps returns its error at once, so
 * the request goes out only when they all succeeded.
 */
#include "internal/server/ext1c/odata_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "pkg/global/json.h"

namespace tarvik::ext1c {

global::Expected<httpclient::Response> ODataRequest(const std::string& address, const std::string& user,
                                                    const std::string& password,
                                                    const std::optional<boost::json::value>& body,
                                                    const std::string& method) {
  // HTTP methods are case-sensitive (servers refuse "get"): the method goes in upper case.
  std::string verb = method;
  // toupper is undefined for negative values, hence the unsigned char for bytes above 127.
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char ch) { return std::toupper(ch); });
  static constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PATCH", "PUT", "DELETE"};
  // An empty method is not in the list either and ends here.
  if (std::find(kMethods.begin(), kMethods.end(), verb) == kMethods.end()) return global::Error(std::string(kNoMethod));

  auto client = httpclient::Client::New({.timeout = std::chrono::seconds(60),
                                         .maxIdleConnections = 10,
                                         .maxConnectionAge = std::chrono::seconds(30),
                                         .basicAuth = {user, password},
                                         .proxy = std::nullopt});
  if (!client) return client.error();
  // Stays unset for GET and DELETE: with the method "get" the verb becomes "GET" and a body value
  // given by the caller is not sent.
  std::optional<std::string> payload;
  if (body && (verb == "POST" || verb == "PATCH" || verb == "PUT")) {
    auto json = global::ToJson(*body);
    if (!json) return json.error();
    payload = std::move(*json);
  }
  const std::vector<httpclient::Header> headers = {
      {"Accept", "application/json; charset=UTF-8"},
      {"Content-Type", "application/json; charset=UTF-8"},
      {"User-Agent", "Tarvik ERP Server/1.0"},
  };
  return client->Do(verb, address, headers, payload);
}

}  // namespace tarvik::ext1c
