#pragma once
// Reading JSON request bodies and stored JSON into records: a missing or null member leaves its
// field as it is, unknown members are ignored, a member of another type fails and names the field.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/global/rfc3339.h"

namespace tarvik::models {

// The JSON value of a text; an empty text is the error "EOF".
global::Expected<boost::json::value> ParseBody(std::string_view body);

// The object of a text; JSON null reads as an empty object, another kind fails.
global::Expected<boost::json::object> ParseObject(std::string_view body, std::string_view type_name);

// The value when it is a whole number that fits 64 bits (2.0 and 2.5 are not).
std::optional<int64_t> WholeNumber(const boost::json::value& v);

// "json: cannot decode <kind> into <into>".
global::Error CannotDecode(const boost::json::value& got, std::string_view into);

// One member of an object into a field of record type_name; null or missing keeps the field.
global::Status ReadText(const boost::json::object& o, std::string_view type_name, std::string_view key, std::string& out);
global::Status ReadBool(const boost::json::object& o, std::string_view type_name, std::string_view key, bool& out);
global::Status ReadDouble(const boost::json::object& o, std::string_view type_name, std::string_view key, double& out);
// A whole number that fits 64 bits; 2.0 or 2.5 fail as a text would.
global::Status ReadInt64(const boost::json::object& o, std::string_view type_name, std::string_view key, int64_t& out);
// A whole number from 0 to the largest 64-bit unsigned; a negative one fails too.
global::Status ReadUint64(const boost::json::object& o, std::string_view type_name, std::string_view key, uint64_t& out);
// An RFC 3339 text; an empty text fails.
global::Status ReadTime(const boost::json::object& o, std::string_view type_name, std::string_view key,
                        global::ZonedTime& out);

// Several text members in turn; the first failure is returned.
using TextMember = std::pair<std::string_view, std::string*>;
global::Status ReadTexts(const boost::json::object& o, std::string_view type_name, std::initializer_list<TextMember> fields);

// A list of records of type_name read by read(object, record); null is no list, a null element an
// empty record, anything else fails.
template <class T, class Read>
global::Expected<std::optional<std::vector<T>>> DecodeList(const boost::json::value& v, std::string_view type_name,
                                                           Read read) {
  if (v.is_null()) return std::optional<std::vector<T>>();
  if (!v.is_array()) return CannotDecode(v, "[]" + std::string(type_name));
  std::vector<T> items;
  items.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    T record{};
    if (item.is_object()) {
      if (global::Status st = read(item.get_object(), record); !st) return st.error();
    } else if (!item.is_null()) {
      return CannotDecode(item, type_name);
    }
    items.push_back(std::move(record));
  }
  return std::optional<std::vector<T>>(std::move(items));
}

// The list member key of o as DecodeList reads it; missing or null keeps out.
template <class T, class Read>
global::Status ReadList(const boost::json::object& o, std::string_view key, std::string_view type_name,
                        std::optional<std::vector<T>>& out, Read read) {
  const boost::json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  auto list = DecodeList<T>(*v, type_name, read);
  if (!list) return list.error();
  out = std::move(*list);
  return {};
}

// A list written by write(item); no list is null.
template <class T, class Write>
boost::json::value ListJson(const std::optional<std::vector<T>>& items, Write write) {
  if (!items) return nullptr;
  boost::json::array a;
  a.reserve(items->size());
  for (const auto& item : *items) a.push_back(write(item));
  return a;
}

}  // namespace tarvik::models
