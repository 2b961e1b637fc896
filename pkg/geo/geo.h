#pragma once
// GeoIP lookup: the continent, country, region and city of a public IPv4 address, read from a
// local SQLite file, with a cache whose entries live 5 hours from their last use.

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::geo {

struct GeoNames {
  std::string En;
  std::string Ru;
};
struct GeoContinent {
  std::string Code;
  GeoNames Names;
};
struct GeoCountry {
  std::string ISOCode;
  GeoNames Names;
};
struct GeoSubdivision {
  std::string ISOCode;
  GeoNames Names;
};
struct GeoCity {
  GeoNames Names;
};
struct GeoLocation {
  int32_t AccuracyRadius = 0;
  float Latitude = 0;
  float Longitude = 0;
  std::string TimeZone;
};
struct GeoRecord {
  GeoContinent Continent;
  GeoCountry Country;
  std::vector<GeoSubdivision> Subdivisions;
  GeoCity City;
  GeoLocation Location;
};

// {"continent", "country", "subdivisions", "city", "location"}; "accuracy_radius" left out when 0.
boost::json::value ToJson(const GeoRecord& r);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class GeoDB {
public:
  static constexpr std::chrono::seconds kCacheLifetime{5 * 60 * 60};

  // Fails with "database %q doesn't exist", the driver's error or the version query's error.
  // clock: for tests; the expiry task sweeps every sweep interval.
  static global::Expected<std::unique_ptr<GeoDB>> Open(const std::string& path, Clock clock = {},
                                                       std::chrono::milliseconds sweep = std::chrono::minutes(10));
  ~GeoDB();
  GeoDB(const GeoDB&) = delete;
  GeoDB& operator=(const GeoDB&) = delete;

  // Fails with "wrong ip address format", "ip is not a public address", "ip is not an IPv4
  // address" or the database's error. Safe from many threads at once.
  global::Expected<GeoRecord> Lookup(std::string_view ip);
  // Stops the expiry task and closes the file.
  global::Status Close();

  const std::string& Version() const;
  size_t CacheSize() const;

  struct Impl;

private:
  explicit GeoDB(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::geo
