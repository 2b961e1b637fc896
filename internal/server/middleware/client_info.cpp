/*
 * Builds the record that describes a caller from its address and User-Agent. The handler stores it
 * in the request context before the rest of the chain runs, and later code reads a copy back
 * through RequestClientInfo.
 */
#include "internal/server/middleware/client_info.h"

#include <algorithm>
#include <cctype>

#include "pkg/useragent/useragent.h"

namespace tarvik::middleware {

models::ClientInfo RequestClientInfo(const httpserver::Context& c) {
  const auto* info = c.GetAs<models::ClientInfo>(models::kClientInfoKey);
  return info ? *info : models::ClientInfo{};
}

models::ClientInfo MakeClientInfo(geo::GeoDB* geo, std::string ip, std::string userAgent) {
  // Parsing has to come first, because userAgent is moved into the record further down.
  useragent::Agent a = useragent::Parse(userAgent);
  models::ClientInfo info;
  info.IP = std::move(ip);
  info.Browser = a.browser + " v" + a.version;
  info.OS = a.os;
  info.UserAgent = std::move(userAgent);
  info.Device = a.device;
  info.DeviceType = a.device;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // non-ASCII bytes become where char is signed.
  std::transform(info.DeviceType.begin(), info.DeviceType.end(), info.DeviceType.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (geo) {
    if (auto rec = geo->Lookup(info.IP)) info.GeoLocation = *rec;
  }
  return info;
}

httpserver::Handler ClientInfo(geo::GeoDB* geo) {
  return httpserver::HeadCheck("ClientInfo", [geo](httpserver::Context& c) {
    c.Set(models::kClientInfoKey, MakeClientInfo(geo, c.ClientIP(), c.Header("User-Agent")));
    c.Next();
  });
}

}  // namespace tarvik::middleware
