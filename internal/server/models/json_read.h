#pragma once
// Strict reading of a JSON request body into a record, member by member: an absent member or
// null leaves the field as it is; a member of another kind fails, naming the record and key.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/global/error.h"
#include "pkg/global/rfc3339.h"

namespace tarvik::models {

// The body's object; no body, malformed JSON or another kind of value fails.
global::Expected<boost::json::object> BodyObject(std::string_view body, std::string_view type_name);

class MemberReader {
public:
  MemberReader(const boost::json::object& o, std::string_view type_name) : o_(o), type_(type_name) {}

  global::Status Text(std::string_view key, std::string& out) const;
  global::Status Bool(std::string_view key, bool& out) const;
  // A JSON integer within the 64-bit range; a fraction, an exponent form or a text fails.
  global::Status Int(std::string_view key, int64_t& out) const;
  // An RFC 3339 text; an empty text fails.
  global::Status Time(std::string_view key, global::ZonedTime& out) const;

private:
  const boost::json::value* Find(std::string_view key) const;
  global::Error WrongKind(std::string_view key, const boost::json::value& v, std::string_view want) const;

  const boost::json::object& o_;
  std::string_view type_;
};

}  // namespace tarvik::models
