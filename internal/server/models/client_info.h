#pragma once
// The caller of a request with its location, stored for every request under "client_info".

#include <boost/json/value.hpp>

#include <string>

#include "pkg/geo/geo.h"

namespace tarvik::models {

struct ClientInfo {
  std::string IP;
  std::string Browser;     // "Chrome v120.0", " v" when not recognised
  std::string OS;
  std::string UserAgent;
  std::string Device;
  std::string DeviceType;  // Device in lower case
  geo::GeoRecord GeoLocation;
};

// {"ip", "browser", "os", "userAgent", "device", "deviceType", "geo"}: the device description
// that families, media sessions and the journal store.
boost::json::value ToJson(const ClientInfo& c);
std::string DeviceDescription(const ClientInfo& c);

inline constexpr const char* kClientInfoKey = "client_info";

}  // namespace tarvik::models
