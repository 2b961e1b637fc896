/*
 * Writes a caller record as a JSON object with seven fixed keys, empty members included, the
 * location nested as its own value, and serialises that object to text.
 */
#include "internal/server/models/client_info.h"

#include "pkg/global/json.h"

namespace tarvik::models {

boost::json::value ToJson(const ClientInfo& c) {
  return boost::json::object{{"ip", c.IP},         {"browser", c.Browser},       {"os", c.OS},
                             {"userAgent", c.UserAgent}, {"device", c.Device}, {"deviceType", c.DeviceType},
                             {"geo", geo::ToJson(c.GeoLocation)}};
}

std::string DeviceDescription(const ClientInfo& c) { return global::ToJson(ToJson(c)).value(); }

}  // namespace tarvik::models
