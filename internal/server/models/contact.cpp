/*
 * Builds the JSON objects for a contact and for the version information; the contact drops empty
 * members, the version record keeps them all.
 */
#include "internal/server/models/contact.h"

#include <boost/json/object.hpp>

namespace tarvik::models {

namespace json = boost::json;

json::value ToJsonValue(const Contact& c) {
  json::object o{{"id", c.Id}, {"name", c.Name}};
  // Captures o by reference, so keys land in call order, with "birthday" between "photo" and
  // "phone".
  auto put = [&o](std::string_view key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  put("photo", c.Photo);
  if (c.Birthday) o["birthday"] = true;
  put("phone", c.Phone);
  put("email", c.Email);
  put("department", c.Department);
  put("position", c.Position);
  put("status", c.Status);
  return o;
}

json::value ToJsonValue(const GetVersionResult& v) {
  return json::object{{"product", v.Product},
                      {"geoDB", v.GeoDB},
                      {"dbName", v.DbName},
                      {"dbDescription", v.DbDescription},
                      {"dbConfiguration", v.DbConfiguration}};
}

}  // namespace tarvik::models
