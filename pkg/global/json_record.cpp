/*
 * Supplies the non-template half of the record reader and writer: key lookup, the error for a
 * value of the wrong kind, and the JsonKind functions for the basic member types. A record's table
 * finds a field through KeyIndex and hands the value to the matching Read, which on a wrong kind
 * reports to the shared JsonReadState and returns false without touching its target. The Write
 * functions append to the caller's string.
 */
#include "pkg/global/json_record.h"

#include <charconv>
#include <limits>

namespace tarvik::global {
namespace {

std::string FoldAscii(std::string_view s) {
  // Bytes outside A to Z pass unchanged, so non-ASCII letters match only in the same case.
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "flag";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "text";
    case boost::json::kind::array: return "list";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

}  // namespace

void JsonReadState::WrongKind(const boost::json::value& v, std::string_view wanted) {
  // Later problems are dropped, so the error names the first one met while reading goes on. For
  // example, 3 read for the flag edit of StateParam gives "json: cannot read number 3 into field
  // StateParam.edit of kind flag".
  if (error_) return;
  std::string msg = "json: cannot read ";
  msg += KindName(v);
  if (v.is_number()) {
    msg += ' ';
    AppendJson(msg, v);
  }
  msg += " into ";
  if (!record.empty()) {
    msg += "field ";
    msg += record;
    msg += '.';
    msg += key;
    msg += " of kind ";
  }
  msg += wanted;
  error_ = Error(std::move(msg));
}

namespace json_record {

KeyIndex::KeyIndex(const std::vector<std::string_view>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    // exact_ holds views, so the characters behind the keys must outlive the index; folded_ owns
    // its strings.
    exact_.emplace(keys[i], int(i));
    folded_.emplace(FoldAscii(keys[i]), int(i));  // the first of two fields that fold alike wins
  }
}

int KeyIndex::Find(std::string_view key, KeyMatch match) const {
  if (auto it = exact_.find(key); it != exact_.end()) return it->second;
  if (match == KeyMatch::Exact) return -1;
  // With fields "ID" and "id" in that order, "id" was found exactly above, while "Id" folds to
  // "id" and gives "ID".
  auto it = folded_.find(FoldAscii(key));
  return it == folded_.end() ? -1 : it->second;
}

void AppendKey(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  AppendJsonString(out, key);
  out.push_back(':');
}

}  // namespace json_record

bool JsonKind<std::string>::Read(const boost::json::value& v, std::string& out, JsonReadState& st) {
  if (v.is_null()) return true;
  if (!v.is_string()) {
    st.WrongKind(v, "text");
    return false;
  }
  out.assign(v.get_string().data(), v.get_string().size());
  return true;
}

Status JsonKind<std::string>::Write(std::string& out, const std::string& s) {
  AppendJsonString(out, s);
  return {};
}

bool JsonKind<int64_t>::Read(const boost::json::value& v, int64_t& out, JsonReadState& st) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  // Unsigned values are taken up to 9223372036854775807; larger ones, and doubles even when whole
  // such as 3.0, are a wrong kind.
  if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = int64_t(v.get_uint64());
    return true;
  }
  st.WrongKind(v, "integer");
  return false;
}

Status JsonKind<int64_t>::Write(std::string& out, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
  return {};
}

bool JsonKind<bool>::Read(const boost::json::value& v, bool& out, JsonReadState& st) {
  if (v.is_null()) return true;
  if (!v.is_bool()) {
    st.WrongKind(v, "flag");
    return false;
  }
  out = v.get_bool();
  return true;
}

Status JsonKind<bool>::Write(std::string& out, bool b) {
  out += b ? "true" : "false";
  return {};
}

bool JsonKind<boost::json::value>::Read(const boost::json::value& v, boost::json::value& out, JsonReadState&) {
  // The explicit default storage forces a deep copy, since DecodeJson's tree lives in an arena
  // that ends with the call. Null is copied too, so unlike the other kinds here it overwrites an
  // earlier value.
  out = boost::json::value(v, boost::json::storage_ptr());
  return true;
}

Status JsonKind<boost::json::value>::Write(std::string& out, const boost::json::value& v) {
  return AppendJsonSorted(out, v);
}

bool JsonKind<boost::json::array>::Read(const boost::json::value& v, boost::json::array& out, JsonReadState& st) {
  if (v.is_null()) return true;
  if (!v.is_array()) {
    st.WrongKind(v, "list");
    return false;
  }
  out = boost::json::array(v.get_array(), boost::json::storage_ptr());
  return true;
}

Status JsonKind<boost::json::array>::Write(std::string& out, const boost::json::array& a) {
  out.push_back('[');
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) out.push_back(',');
    // Elements are written one by one, so no value has to be built around the list.
    if (auto st = AppendJsonSorted(out, a[i]); !st) return st;
  }
  out.push_back(']');
  return {};
}

bool JsonKind<boost::json::object>::Read(const boost::json::value& v, boost::json::object& out, JsonReadState& st) {
  if (v.is_null()) return true;
  if (!v.is_object()) {
    st.WrongKind(v, "map");
    return false;
  }
  out = boost::json::object(v.get_object(), boost::json::storage_ptr());
  return true;
}

Status JsonKind<boost::json::object>::Write(std::string& out, const boost::json::object& o) {
  return AppendJsonSorted(out, o);
}

}  // namespace tarvik::global
