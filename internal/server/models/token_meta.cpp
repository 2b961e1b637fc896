/*
 * Writes users and the two token payloads as JSON and reads them back. Both token decoders run the
 * same three steps on one object: IssuedAs tells the kind by which keys are there, ReadUsers takes
 * the nested users, and ReadTexts fills the remaining texts. The kind check has to come first, so
 * that a payload of the other kind is refused before the record is touched. After a later failure
 * the record can be partly filled, so use it only when the status is good.
 */
#include "internal/server/models/token_meta.h"

#include <boost/json/array.hpp>

#include <initializer_list>

namespace tarvik::models {
namespace {

namespace json = boost::json;
using global::Error;
using global::Status;

// The three number kinds share one name because they differ only in how the value is stored: 7 is
// an int64, 7.5 a double.
const char* KindName(json::kind k) {
  switch (k) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

// For {"userId": 7} the text is: cannot read number "userId" as text.
Error WrongType(std::string_view key, json::kind got, const char* want) {
  return Error("cannot read " + std::string(KindName(got)) + " \"" + std::string(key) + "\" as " + want);
}

Status ReadText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return WrongType(key, v->kind(), "text");
  out = v->get_string();
  return {};
}

Status ReadUsers(const json::object& o, std::vector<User>& out) {
  const json::value* v = o.if_contains("users");
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return WrongType("users", v->kind(), "a list of users");
  // Users are gathered in a local list and moved out only at the end, so a bad entry halfway
  // leaves out as it was. A null entry counts as bad, though a null list doesn't.
  std::vector<User> users;
  for (const auto& item : v->get_array()) {
    if (!item.is_object()) return WrongType("users", item.kind(), "a user");
    User u;
    if (auto s = DecodeRecord(item.get_object(), u); !s) return s;
    users.push_back(std::move(u));
  }
  out = std::move(users);
  return {};
}

json::array UsersJson(const std::vector<User>& users) {
  json::array a;
  a.reserve(users.size());
  for (const auto& u : users) a.push_back(ToJsonValue(u));
  return a;
}

// Ties a key to the text it fills; field points into the caller's record, which has to outlive the
// read.
struct TextField {
  std::string_view key;
  std::string* field;
};

Status ReadTexts(const json::object& o, std::initializer_list<TextField> fields) {
  for (const auto& f : fields) {
    if (auto s = ReadText(o, f.key, *f.field); !s) return s;
  }
  return {};
}

// Each kind's payload always carries a key the other never does, so a token signed for one use
// (a refresh token kept in its cookie) is never taken for the other.
Status IssuedAs(const json::object& o, std::string_view own, std::string_view other, const char* kind) {
  // contains looks at presence, not at the value: an access payload with "refreshId": null is
  // still refused, and "databaseId": null still counts as having the key.
  if (!o.contains(own) || o.contains(other)) return Error(std::string("the token is not ") + kind);
  return {};
}

}  // namespace

json::value ToJsonValue(const User& u) {
  return json::object{{"Id", u.Id},
                      {"Name", u.Name},
                      {"Role", u.Role},
                      {"Interface", u.Interface},
                      {"Messenger", u.Messenger}};
}

json::value ToJsonValue(const AccessTokenMeta& m) {
  json::object o;
  o["familyId"] = m.FamilyId;
  o["databaseId"] = m.DatabaseId;
  o["users"] = UsersJson(m.Users);
  o["userId"] = m.UserId;
  o["userName"] = m.UserName;
  o["userRole"] = m.UserRole;
  o["userInterface"] = m.UserInterface;
  o["userMessenger"] = m.UserMessenger;
  return o;
}

json::value ToJsonValue(const RefreshTokenMeta& m) {
  json::object o;
  o["refreshId"] = m.RefreshId;
  o["users"] = UsersJson(m.Users);
  o["userId"] = m.UserId;
  return o;
}

Status DecodeRecord(const json::object& data, User& u) {
  return ReadTexts(data, {{"Id", &u.Id}, {"Name", &u.Name}, {"Role", &u.Role},
                   {"Interface", &u.Interface}, {"Messenger", &u.Messenger}});
}

Status DecodeRecord(const json::object& data, AccessTokenMeta& m) {
  if (auto s = IssuedAs(data, "databaseId", "refreshId", "an access token"); !s) return s;
  if (auto s = ReadUsers(data, m.Users); !s) return s;
  return ReadTexts(data, {{"familyId", &m.FamilyId}, {"databaseId", &m.DatabaseId},
                   {"userId", &m.UserId}, {"userName", &m.UserName},
                   {"userRole", &m.UserRole}, {"userInterface", &m.UserInterface},
                   {"userMessenger", &m.UserMessenger}});
}

Status DecodeRecord(const json::object& data, RefreshTokenMeta& m) {
  if (auto s = IssuedAs(data, "refreshId", "databaseId", "a refresh token"); !s) return s;
  if (auto s = ReadUsers(data, m.Users); !s) return s;
  return ReadTexts(data, {{"refreshId", &m.RefreshId}, {"userId", &m.UserId}});
}

}  // namespace tarvik::models
