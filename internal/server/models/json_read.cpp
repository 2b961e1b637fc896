/*
 * Turns a JSON request body into a record in two steps: BodyObject yields the top-level object,
 * then a MemberReader built on it copies members out one call at a time. Each typed read looks its
 * member up through Find and reports a kind mismatch through WrongKind. The reader keeps a
 * reference to the object and a view of the type name, so both must outlive it.
 */
#include "internal/server/models/json_read.h"

#include <boost/json/parse.hpp>

#include <limits>

namespace tarvik::models {

global::Expected<boost::json::object> BodyObject(std::string_view body, std::string_view type_name) {
  // Checked before parsing so that an empty body reports EOF and not the parser's message.
  if (body.empty()) return global::Error("EOF");
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec) return global::Error("invalid JSON: " + ec.message());
  // A top-level null fails here too, unlike a null member.
  if (!v.is_object()) {
    return global::Error("json: cannot decode " + std::string(to_string(v.kind())) + " into " + std::string(type_name));
  }
  return std::move(v.get_object());
}

const boost::json::value* MemberReader::Find(std::string_view key) const {
  auto it = o_.find(key);
  if (it == o_.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

global::Error MemberReader::WrongKind(std::string_view key, const boost::json::value& v, std::string_view want) const {
  return global::Error("json: cannot decode " + std::string(to_string(v.kind())) + " into field " + std::string(type_) +
                       "." + std::string(key) + " of type " + std::string(want));
}

global::Status MemberReader::Text(std::string_view key, std::string& out) const {
  const auto* v = Find(key);
  if (!v) return {};
  if (!v->is_string()) return WrongKind(key, *v, "string");
  out = std::string(v->get_string());
  return {};
}

global::Status MemberReader::Bool(std::string_view key, bool& out) const {
  const auto* v = Find(key);
  if (!v) return {};
  if (!v->is_bool()) return WrongKind(key, *v, "bool");
  out = v->get_bool();
  return {};
}

global::Status MemberReader::Int(std::string_view key, int64_t& out) const {
  const auto* v = Find(key);
  if (!v) return {};
  if (v->is_int64()) {
    out = v->get_int64();
    return {};
  }
  if (v->is_uint64()) {
    // The parser stores an integer as unsigned only beyond the signed range, so
    // 9223372036854775808 arrives here and is reported as an overflow, not as a wrong kind.
    if (v->get_uint64() > uint64_t(std::numeric_limits<int64_t>::max()))
      return global::Error("json: number " + std::to_string(v->get_uint64()) + " overflows field " + std::string(type_) +
                           "." + std::string(key));
    out = int64_t(v->get_uint64());
    return {};
  }
  return WrongKind(key, *v, "int");
}

global::Status MemberReader::Time(std::string_view key, global::ZonedTime& out) const {
  const auto* v = Find(key);
  if (!v) return {};
  if (!v->is_string()) return WrongKind(key, *v, "time");
  auto t = global::ParseRFC3339(v->get_string());
  // The parse error passes on unchanged, without the record and key that WrongKind adds.
  if (!t) return t.error();
  out = *t;
  return {};
}

}  // namespace tarvik::models
