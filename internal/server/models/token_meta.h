#pragma once
// The payload records carried under "dat" by the access and refresh tokens, with their JSON
// forms (keys in the order written here) and their reading back from a token.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

// A user a session may switch back to; the JSON keys are the field names.
struct User {
  std::string Id;
  std::string Name;
  std::string Role;
  std::string Interface;
  std::string Messenger;
};

struct AccessTokenMeta {
  std::string FamilyId;    // "familyId": the session family (one logged-in device)
  std::string DatabaseId;  // "databaseId": the database the token was issued for
  std::vector<User> Users; // "users": empty for a normal login, written as []
  std::string UserId;
  std::string UserName;
  std::string UserRole;
  std::string UserInterface;
  std::string UserMessenger;
};

struct RefreshTokenMeta {
  std::string RefreshId;
  std::vector<User> Users;
  std::string UserId;
};

boost::json::value ToJsonValue(const User& u);
boost::json::value ToJsonValue(const AccessTokenMeta& m);
boost::json::value ToJsonValue(const RefreshTokenMeta& m);

// Keys the record lacks are ignored; missing keys and null leave a field empty; a value of
// another JSON type than the field's fails, naming the key. A token is read only as the kind it
// was issued as: an access token's payload has "databaseId" and no "refreshId", a refresh
// token's the other way round; anything else fails.
global::Status DecodeRecord(const boost::json::object& data, User& u);
global::Status DecodeRecord(const boost::json::object& data, AccessTokenMeta& m);
global::Status DecodeRecord(const boost::json::object& data, RefreshTokenMeta& m);

}  // namespace tarvik::models
