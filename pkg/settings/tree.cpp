/*
 * Moves option values between C++ records, JSON trees and plain text, steered by descriptor tables
 * instead of code for each record. ReadRecord and ReadField call each other to descend into nested
 * records and lists, and WriteRecord and WriteField do the same on the way back. Each kind in a
 * descriptor decides which C++ type the untyped member pointer is cast to, so the kind must match
 * the real type of the member. Reading stops at the first value that does not fit, and fields
 * stored before it keep their new values.
 */
#include "pkg/settings/tree.h"

#include <boost/json.hpp>
#include <charconv>
#include <limits>

#include "pkg/settings/text.h"

namespace tarvik::settings {
namespace {

namespace json = boost::json;

// Scalars are accepted for text fields, so an unquoted 5432 becomes "5432". Null, arrays and
// objects return false and leave out unchanged.
bool TextOf(const json::value& v, std::string& out) {
  if (v.is_string()) out = std::string(v.get_string());
  else if (v.is_int64()) out = std::to_string(v.get_int64());
  else if (v.is_uint64()) out = std::to_string(v.get_uint64());
  else if (v.is_double()) out = json::serialize(v);
  else if (v.is_bool()) out = v.get_bool() ? "true" : "false";
  else return false;
  return true;
}

template <class Int>
bool StoreInt(const json::value& v, Int& out) {
  if (v.is_int64() || v.is_uint64()) {
    if (v.is_int64()) {
      auto n = v.get_int64();
      // The range is checked before the cast, which would otherwise wrap: 70000 stored in a
      // uint16_t would become 4464.
      if (!std::in_range<Int>(n)) return false;
      out = Int(n);
    } else {
      auto n = v.get_uint64();
      if (!std::in_range<Int>(n)) return false;
      out = Int(n);
    }
    return true;
  }
  if (v.is_double()) {
    double d = v.get_double();
    // A double must be a whole number: 30.0 is stored as 30, while 30.5 is refused rather than
    // rounded.
    if (d != double(int64_t(d)) || !std::in_range<Int>(int64_t(d))) return false;
    out = Int(int64_t(d));
    return true;
  }
  if (v.is_bool()) {
    out = v.get_bool() ? 1 : 0;
    return true;
  }
  if (v.is_string()) {
    std::string ignored;
    // The parser's message is dropped, because callers here learn only whether the value fits.
    return ParseInt(std::string_view(v.get_string()), out, ignored);
  }
  return false;
}

bool StoreBool(const json::value& v, bool& out) {
  if (v.is_bool()) out = v.get_bool();
  else if (v.is_int64()) out = v.get_int64() != 0;
  else if (v.is_uint64()) out = v.get_uint64() != 0;
  else if (v.is_string()) {
    std::string ignored;
    return ParseBool(std::string_view(v.get_string()), out, ignored);
  } else return false;
  return true;
}

bool ReadField(const FieldDesc& f, void* record, const json::value& v) {
  if (v.is_null()) return true;
  void* p = f.member(record);
  switch (f.kind) {
    case Kind::Bool: return StoreBool(v, *static_cast<bool*>(p));
    case Kind::Int64: return StoreInt(v, *static_cast<int64_t*>(p));
    case Kind::Int32: return StoreInt(v, *static_cast<int32_t*>(p));
    case Kind::Uint16: return StoreInt(v, *static_cast<uint16_t*>(p));
    case Kind::Text: return TextOf(v, *static_cast<std::string*>(p));
    case Kind::TextList: {
      auto& list = *static_cast<std::vector<std::string>*>(p);
      if (!v.is_array()) return false;
      // The list from the file replaces the default list instead of adding to it. An item that is
      // not a scalar fails the read with the list already partly filled.
      list.clear();
      for (const auto& item : v.get_array()) {
        std::string s;
        if (!TextOf(item, s)) return false;
        list.push_back(std::move(s));
      }
      return true;
    }
    // A nested record is merged: members whose keys are absent from the tree keep their present
    // values.
    case Kind::Record: return ReadRecord(*f.record, p, v);
    case Kind::RecordList: {
      if (!v.is_array()) return false;
      const auto& arr = v.get_array();
      // Emptying the list first discards the old entries, so keys missing from a new entry do not
      // pick up values from the one that stood at its index.
      f.list.resize(p, 0);
      f.list.resize(p, arr.size());
      for (size_t i = 0; i < arr.size(); ++i) {
        // A null entry fails here, as ReadRecord wants an object, although null for a whole field
        // is skipped.
        if (!ReadRecord(*f.record, f.list.at(p, i), arr[i])) return false;
      }
      return true;
    }
  }
  return false;
}

bool IsEmpty(const json::value& v) {
  if (v.is_bool()) return !v.get_bool();
  if (v.is_int64()) return v.get_int64() == 0;
  if (v.is_uint64()) return v.get_uint64() == 0;
  if (v.is_string()) return v.get_string().empty();
  if (v.is_array()) return v.get_array().empty();
  if (v.is_object()) return v.get_object().empty();
  // Of the kinds left, null is empty and a double is not, even 0.0.
  return v.is_null();
}

json::value WriteField(const FieldDesc& f, void* p) {
  switch (f.kind) {
    case Kind::Bool: return *static_cast<bool*>(p);
    case Kind::Int64: return *static_cast<int64_t*>(p);
    case Kind::Int32: return *static_cast<int32_t*>(p);
    case Kind::Uint16: return *static_cast<uint16_t*>(p);
    case Kind::Text: return json::string(*static_cast<std::string*>(p));
    case Kind::TextList: {
      json::array a;
      for (const auto& s : *static_cast<std::vector<std::string>*>(p)) a.emplace_back(s);
      return a;
    }
    case Kind::Record: return WriteRecord(*f.record, p);
    case Kind::RecordList: {
      json::array a;
      for (size_t i = 0, n = f.list.size(p); i < n; ++i) a.emplace_back(WriteRecord(*f.record, f.list.at(p, i)));
      return a;
    }
  }
  return nullptr;
}

}  // namespace

bool ReadRecord(const RecordDesc& desc, void* record, const json::value& tree) {
  if (!tree.is_object()) return false;
  for (const auto& kv : tree.get_object()) {
    for (const auto& f : desc.fields) {
      // Two tree keys that differ only by case reach the same field, and the later one in the tree
      // wins.
      if (EqualFold(f.key, kv.key())) {
        if (!ReadField(f, record, kv.value())) return false;
        break;
      }
    }
  }
  return true;
}

json::object WriteRecord(const RecordDesc& desc, const void* record) {
  json::object out;
  for (const auto& f : desc.fields) {
    json::value v = WriteField(f, f.member(const_cast<void*>(record)));
    // The test looks at the finished value, so a nested record whose own fields were all omitted
    // is an empty object by now and is dropped too. One inner field without omitEmpty keeps it.
    if (f.omitEmpty && IsEmpty(v)) continue;
    out.emplace(f.key, std::move(v));
  }
  return out;
}

std::string ScalarText(const FieldRef& ref) {
  switch (ref.kind) {
    case Kind::Bool: return ref.As<bool>() ? "true" : "false";
    case Kind::Int64: return std::to_string(ref.As<int64_t>());
    case Kind::Int32: return std::to_string(ref.As<int32_t>());
    case Kind::Uint16: return std::to_string(ref.As<uint16_t>());
    case Kind::Text: return ref.As<std::string>();
    // Lists and records give empty text, not an error.
    default: return {};
  }
}

bool ParseInto(const FieldRef& ref, std::string_view text, std::string& error) {
  switch (ref.kind) {
    case Kind::Bool: return ParseBool(text, ref.As<bool>(), error);
    case Kind::Int64: return ParseInt(text, ref.As<int64_t>(), error);
    case Kind::Int32: return ParseInt(text, ref.As<int32_t>(), error);
    case Kind::Uint16: return ParseInt(text, ref.As<uint16_t>(), error);
    case Kind::Text: ref.As<std::string>() = std::string(text); return true;
    // Lists and records fail without setting error; Config::SetOption handles both kinds before it
    // calls this.
    default: return false;
  }
}

}  // namespace tarvik::settings
