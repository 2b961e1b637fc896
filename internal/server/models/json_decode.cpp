/*
 * Parses JSON bodies and copies single members into typed variables, refusing to convert between
 * kinds. ParseObject gives the object, and the Read functions then take one member each by key. A
 * missing or null member succeeds and leaves the target untouched, so callers set their defaults
 * beforehand. Failures come back as errors that name the record, the key and the expected type.
 */
#include "internal/server/models/json_decode.h"

#include <boost/json/parse.hpp>

#include <limits>

namespace tarvik::models {
namespace {

namespace json = boost::json;

global::Error WrongField(const json::value& got, std::string_view type_name, std::string_view key, std::string_view type) {
  return CannotDecode(got, "field " + std::string(type_name) + "." + std::string(key) + " of type " + std::string(type));
}

// Folds missing and null into one nullptr, which is how the readers come to treat both alike.
const json::value* Member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

global::Expected<json::value> ParseBody(std::string_view body) {
  // An empty body gets its own error; one of blanks only goes on to the parser and fails there as
  // invalid JSON.
  if (body.empty()) return global::Error("EOF");
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) return global::Error("invalid JSON: " + ec.message());
  return v;
}

global::Expected<json::object> ParseObject(std::string_view body, std::string_view type_name) {
  auto v = ParseBody(body);
  if (!v) return v.error();
  // A body of null counts as an object without members, so decoders return their default record
  // for it.
  if (v->is_null()) return json::object();
  if (!v->is_object()) return CannotDecode(*v, type_name);
  // Moves the tree out of the local value, which ends here, instead of copying it.
  return std::move(v->get_object());
}

global::Error CannotDecode(const json::value& got, std::string_view into) {
  // A number 5 sent as "email" reads: json: cannot decode int64 into field
  // EmailNotificationsSettings.email of type string.
  return global::Error("json: cannot decode " + std::string(json::to_string(got.kind())) + " into " + std::string(into));
}

global::Status ReadText(const json::object& o, std::string_view type_name, std::string_view key, std::string& out) {
  const json::value* v = Member(o, key);
  if (!v) return {};
  if (!v->is_string()) return WrongField(*v, type_name, key, "string");
  out = std::string(v->get_string());
  return {};
}

global::Status ReadBool(const json::object& o, std::string_view type_name, std::string_view key, bool& out) {
  const json::value* v = Member(o, key);
  if (!v) return {};
  if (!v->is_bool()) return WrongField(*v, type_name, key, "bool");
  out = v->get_bool();
  return {};
}

global::Status ReadDouble(const json::object& o, std::string_view type_name, std::string_view key, double& out) {
  const json::value* v = Member(o, key);
  if (!v) return {};
  if (!v->is_number()) return WrongField(*v, type_name, key, "float64");
  // Whole numbers are accepted too, so 3 becomes 3.0.
  out = v->to_number<double>();
  return {};
}

std::optional<int64_t> WholeNumber(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  // The parser uses uint64 only for values above the int64 range, but a value built in code may
  // hold a small one, which still fits. Doubles are refused even when whole, so 5.0 gives nothing.
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

global::Status ReadInt64(const json::object& o, std::string_view type_name, std::string_view key, int64_t& out) {
  const json::value* v = Member(o, key);
  if (!v) return {};
  auto n = WholeNumber(*v);
  if (!n) return WrongField(*v, type_name, key, "int64");
  out = *n;
  return {};
}

global::Status ReadUint64(const json::object& o, std::string_view type_name, std::string_view key, uint64_t& out) {
  const json::value* v = Member(o, key);
  if (!v) return {};
  if (v->is_uint64()) {
    out = v->get_uint64();
  } else if (v->is_int64() && v->get_int64() >= 0) {
    out = static_cast<uint64_t>(v->get_int64());
  } else {
    return WrongField(*v, type_name, key, "uint64");
  }
  return {};
}

global::Status ReadTime(const json::object& o, std::string_view type_name, std::string_view key, global::ZonedTime& out) {
  const json::value* v = Member(o, key);
  if (!v) return {};
  if (!v->is_string()) return WrongField(*v, type_name, key, "time.Time");
  auto t = global::ParseRFC3339(v->get_string());
  // A text that is no RFC 3339 time returns the parser's own error, without the record and key.
  if (!t) return t.error();
  out = *t;
  return {};
}

global::Status ReadTexts(const json::object& o, std::string_view type_name, std::initializer_list<TextMember> fields) {
  for (auto [key, field] : fields) {
    // Stops at the first failure; members read before it keep their new values.
    if (auto st = ReadText(o, type_name, key, *field); !st) return st;
  }
  return {};
}

}  // namespace tarvik::models
