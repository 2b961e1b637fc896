#pragma once
// An active employee as the messenger's contact list shows them, and the version information of
// the system.

#include <boost/json/value.hpp>

#include <string>

namespace tarvik::models {

// "id" and "name" always written; the others left out when empty or false.
struct Contact {
  std::string Id;
  std::string Name;
  std::string Photo;  // id of the photo's stored file
  bool Birthday = false;  // the birthday is today
  std::string Phone;
  std::string Email;
  std::string Department;
  std::string Position;
  std::string Status;
};

// Every key always written.
struct GetVersionResult {
  std::string Product;          // "product": the build's version
  std::string GeoDB;            // "geoDB": the GeoIP data's version, "-" without one
  std::string DbName;           // "dbName": the database's name on its server
  std::string DbDescription;    // "dbDescription"
  std::string DbConfiguration;  // "dbConfiguration": the configuration version, empty when unknown
};

boost::json::value ToJsonValue(const Contact& c);
boost::json::value ToJsonValue(const GetVersionResult& v);

}  // namespace tarvik::models
