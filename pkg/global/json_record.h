#pragma once
// Typed JSON records: a record type lists its fields once (JSON key, member, write rule) and is
// then read leniently from JSON text and written in field order.
//
// Reading follows the rules of the JSON that the database and the clients give: unknown keys are
// ignored; a missing key or null leaves the member as it is (its zero value in a fresh record); a
// value of the wrong kind leaves that one member, list element or map entry zero while the rest
// is still read, and the first such problem is reported beside the record. Text that is no JSON
// (or no object) gives the empty record and the error. Keys match exactly, or for records that
// ask for it, exactly first and then ignoring ASCII letter case, at every level.
//
// Member kinds (JsonKind below): std::string (text), int64_t (64-bit integer), bool (flag),
// boost::json::value (any value; null when absent), boost::json::array and boost::json::object
// (list and map of any values), std::vector<X> (list), std::map<std::string, X> (map),
// std::optional<X> (tells a present value, an empty list too, from an absent key or null), and
// records with a field table. A type of another package joins by specialising JsonKind.
//
// Writing: fields in table order; Write::OmitEmpty leaves out "", 0, false, an empty list or map,
// a null any value and an absent optional; a nested record is never empty. Objects inside any
// values are written with sorted keys (they are maps); std::map members are sorted by nature.
//
// A record declares its table as a static member:
//
//   struct StateParam {
//     bool Edit = false;
//     static const global::JsonRecord<StateParam>& JsonFields();
//   };
//   const global::JsonRecord<StateParam>& StateParam::JsonFields() {
//     static const global::JsonRecord<StateParam> r("StateParam", {{"edit", &StateParam::Edit}});
//     return r;
//   }

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/global/json.h"

namespace tarvik::global {

enum class KeyMatch {
  Exact,
  ExactThenIgnoreCase,  // a key without an exact field is tried ignoring ASCII letter case
};

// When a writer leaves a field out.
enum class Write { Always, OmitEmpty };

// Marks a field that is written but never taken from input (a server-filled answer field).
struct NotRead {};
inline constexpr NotRead kNotRead{};

// The state of one read, shared by every level: the key mode and the first problem met.
class JsonReadState {
public:
  explicit JsonReadState(KeyMatch match) : match_(match) {}
  KeyMatch Match() const { return match_; }

  // A value of kind other than wanted was met at the current field; the first one is kept.
  void WrongKind(const boost::json::value& v, std::string_view wanted);
  bool Failed() const { return error_.has_value(); }
  std::optional<Error> TakeError() { return std::move(error_); }

  // Where the reader is, for the error text; set by the record reader around each field.
  std::string_view record;
  std::string_view key;

private:
  KeyMatch match_;
  std::optional<Error> error_;
};

// What one member kind knows: Read (true when the value had the right kind; false leaves out
// unchanged), Write and Empty. Specialise it for a type of your own.
template <class M, class = void>
struct JsonKind;

template <class T>
class JsonRecord;

template <class T>
concept JsonRecordType = requires {
  { T::JsonFields() } -> std::same_as<const JsonRecord<T>&>;
};

template <class M>
concept JsonReadable = requires(const boost::json::value& v, M& m, JsonReadState& st) {
  { JsonKind<M>::Read(v, m, st) } -> std::same_as<bool>;
};

template <class M>
concept JsonWritable = requires(std::string& out, const M& m) {
  { JsonKind<M>::Write(out, m) } -> std::same_as<Status>;
  { JsonKind<M>::Empty(m) } -> std::same_as<bool>;
};

namespace json_record {

// The field lookup of one record: exact keys and their ASCII-folded forms.
class KeyIndex {
public:
  explicit KeyIndex(const std::vector<std::string_view>& keys);
  // Field position of key, or -1.
  int Find(std::string_view key, KeyMatch match) const;

private:
  std::unordered_map<std::string_view, int> exact_;
  std::unordered_map<std::string, int> folded_;
};

template <class T>
class FieldOps {
public:
  virtual ~FieldOps() = default;
  virtual bool Readable() const = 0;
  virtual void Read(const boost::json::value& v, T& record, JsonReadState& st) const = 0;
  virtual Status Write(std::string& out, const T& record) const = 0;
  virtual bool Empty(const T& record) const = 0;
};

template <class T, class M, bool kReadable>
class MemberOps final : public FieldOps<T> {
public:
  explicit MemberOps(M T::*member) : member_(member) {}
  bool Readable() const override { return kReadable; }
  void Read(const boost::json::value& v, T& record, JsonReadState& st) const override {
    if constexpr (kReadable) JsonKind<M>::Read(v, record.*member_, st);
  }
  Status Write(std::string& out, const T& record) const override { return JsonKind<M>::Write(out, record.*member_); }
  bool Empty(const T& record) const override { return JsonKind<M>::Empty(record.*member_); }

private:
  M T::*member_;
};

void AppendKey(std::string& out, std::string_view key, bool first);

}  // namespace json_record

// One field of a record's table.
template <class T>
class JsonField {
public:
  template <class M>
  JsonField(std::string_view key, M T::*member, Write write = Write::Always)
      : key_(key), write_(write), ops_(std::make_shared<json_record::MemberOps<T, M, true>>(member)) {
    static_assert(JsonReadable<M> && JsonWritable<M>, "no JsonKind reads and writes this member type");
  }
  template <class M>
  JsonField(std::string_view key, M T::*member, Write write, NotRead)
      : key_(key), write_(write), ops_(std::make_shared<json_record::MemberOps<T, M, false>>(member)) {
    static_assert(JsonWritable<M>, "no JsonKind writes this member type");
  }

  std::string_view Key() const { return key_; }
  Write WriteRule() const { return write_; }
  const json_record::FieldOps<T>& Ops() const { return *ops_; }

private:
  std::string_view key_;
  Write write_;
  std::shared_ptr<const json_record::FieldOps<T>> ops_;
};

// The field table of record type T; made once (a function-local static) and shared.
template <class T>
class JsonRecord {
public:
  JsonRecord(std::string_view name, std::initializer_list<JsonField<T>> fields)
      : name_(name), fields_(fields), index_(Keys(fields_)) {}

  std::string_view Name() const { return name_; }
  const std::vector<JsonField<T>>& Fields() const { return fields_; }

  // Reads an object into record (see the file comment); false when v is neither an object nor
  // null.
  bool Read(const boost::json::value& v, T& record, JsonReadState& st) const {
    if (v.is_null()) return true;
    if (!v.is_object()) {
      st.WrongKind(v, name_);
      return false;
    }
    const auto savedRecord = st.record;
    const auto savedKey = st.key;
    for (const auto& kv : v.get_object()) {
      const int i = index_.Find(kv.key(), st.Match());
      if (i < 0) continue;
      const auto& f = fields_[size_t(i)];
      if (!f.Ops().Readable()) continue;
      st.record = name_;
      st.key = f.Key();
      f.Ops().Read(kv.value(), record, st);
    }
    st.record = savedRecord;
    st.key = savedKey;
    return true;
  }

  Status Write(std::string& out, const T& record) const {
    out.push_back('{');
    bool first = true;
    for (const auto& f : fields_) {
      if (f.WriteRule() == Write::OmitEmpty && f.Ops().Empty(record)) continue;
      json_record::AppendKey(out, f.Key(), first);
      first = false;
      if (auto st = f.Ops().Write(out, record); !st) return st;
    }
    out.push_back('}');
    return {};
  }

private:
  static std::vector<std::string_view> Keys(const std::vector<JsonField<T>>& fields) {
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    for (const auto& f : fields) keys.push_back(f.Key());
    return keys;
  }

  std::string_view name_;
  std::vector<JsonField<T>> fields_;
  json_record::KeyIndex index_;
};

// Reads v into record (which keeps what v does not set); the first problem, or nullopt.
template <JsonRecordType T>
std::optional<Error> ReadRecord(const boost::json::value& v, T& record, KeyMatch match = KeyMatch::Exact) {
  JsonReadState st(match);
  T::JsonFields().Read(v, record, st);
  return st.TakeError();
}

// Decodes JSON text into a fresh value of any readable kind (a record, a list of records, ...),
// leniently (see the file comment): the value as far as it decoded and the first problem met.
// The parsed text lives in an arena that goes with the call.
template <JsonReadable M>
Result<M> DecodeJson(std::string_view text, KeyMatch match = KeyMatch::Exact) {
  Result<M> out;
  boost::json::monotonic_resource arena;
  auto parsed = ParseJson(text, &arena);
  if (!parsed) {
    out.error = Error("json: " + parsed.error().Message());
    return out;
  }
  JsonReadState st(match);
  JsonKind<M>::Read(*parsed, out.value, st);
  out.error = st.TakeError();
  return out;
}

// DecodeJson of a record.
template <JsonRecordType T>
Result<T> DecodeRecord(std::string_view text, KeyMatch match = KeyMatch::Exact) {
  return DecodeJson<T>(text, match);
}

// DecodeRecord that fails on the first problem: the record only when the whole text read.
template <JsonRecordType T>
Expected<T> DecodeRecordStrict(std::string_view text, KeyMatch match = KeyMatch::Exact) {
  auto decoded = DecodeRecord<T>(text, match);
  if (decoded.error) return std::move(*decoded.error);
  return std::move(decoded.value);
}

template <JsonRecordType T>
Status AppendRecord(std::string& out, const T& record) {
  return T::JsonFields().Write(out, record);
}

template <JsonRecordType T>
Expected<std::string> RecordToJson(const T& record) {
  std::string out;
  if (auto st = AppendRecord(out, record); !st) return st.error();
  return out;
}

// ---- the member kinds ----------------------------------------------------------------------

template <>
struct JsonKind<std::string> {
  static bool Read(const boost::json::value& v, std::string& out, JsonReadState& st);
  static Status Write(std::string& out, const std::string& s);
  static bool Empty(const std::string& s) { return s.empty(); }
};

template <>
struct JsonKind<int64_t> {
  static bool Read(const boost::json::value& v, int64_t& out, JsonReadState& st);
  static Status Write(std::string& out, int64_t i);
  static bool Empty(int64_t i) { return i == 0; }
};

template <>
struct JsonKind<bool> {
  static bool Read(const boost::json::value& v, bool& out, JsonReadState& st);
  static Status Write(std::string& out, bool b);
  static bool Empty(bool b) { return !b; }
};

// Any value: copied out of the reader's arena; written with sorted object keys.
template <>
struct JsonKind<boost::json::value> {
  static bool Read(const boost::json::value& v, boost::json::value& out, JsonReadState& st);
  static Status Write(std::string& out, const boost::json::value& v);
  static bool Empty(const boost::json::value& v) { return v.is_null(); }
};

template <>
struct JsonKind<boost::json::array> {
  static bool Read(const boost::json::value& v, boost::json::array& out, JsonReadState& st);
  static Status Write(std::string& out, const boost::json::array& a);
  static bool Empty(const boost::json::array& a) { return a.empty(); }
};

template <>
struct JsonKind<boost::json::object> {
  static bool Read(const boost::json::value& v, boost::json::object& out, JsonReadState& st);
  static Status Write(std::string& out, const boost::json::object& o);
  static bool Empty(const boost::json::object& o) { return o.empty(); }
};

template <class X>
struct JsonKind<std::vector<X>> {
  static bool Read(const boost::json::value& v, std::vector<X>& out, JsonReadState& st) {
    if (v.is_null()) return true;
    if (!v.is_array()) {
      st.WrongKind(v, "list");
      return false;
    }
    const auto& a = v.get_array();
    out.clear();
    out.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) JsonKind<X>::Read(a[i], out[i], st);
    return true;
  }
  static Status Write(std::string& out, const std::vector<X>& items) {
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out.push_back(',');
      if (auto st = JsonKind<X>::Write(out, items[i]); !st) return st;
    }
    out.push_back(']');
    return {};
  }
  static bool Empty(const std::vector<X>& items) { return items.empty(); }
};

template <class X, class Less>
struct JsonKind<std::map<std::string, X, Less>> {
  using Map = std::map<std::string, X, Less>;
  static bool Read(const boost::json::value& v, Map& out, JsonReadState& st) {
    if (v.is_null()) return true;
    if (!v.is_object()) {
      st.WrongKind(v, "map");
      return false;
    }
    out.clear();
    for (const auto& kv : v.get_object()) {
      X x{};
      JsonKind<X>::Read(kv.value(), x, st);
      out.insert_or_assign(std::string(kv.key()), std::move(x));
    }
    return true;
  }
  static Status Write(std::string& out, const Map& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, x] : m) {
      json_record::AppendKey(out, k, first);
      first = false;
      if (auto st = JsonKind<X>::Write(out, x); !st) return st;
    }
    out.push_back('}');
    return {};
  }
  static bool Empty(const Map& m) { return m.empty(); }
};

template <class X>
struct JsonKind<std::optional<X>> {
  static bool Read(const boost::json::value& v, std::optional<X>& out, JsonReadState& st) {
    if (v.is_null()) return true;
    X x{};
    if (!JsonKind<X>::Read(v, x, st)) return false;
    out = std::move(x);
    return true;
  }
  static Status Write(std::string& out, const std::optional<X>& x) {
    if (!x) {
      out += "null";
      return {};
    }
    return JsonKind<X>::Write(out, *x);
  }
  static bool Empty(const std::optional<X>& x) { return !x.has_value(); }
};

template <JsonRecordType R>
struct JsonKind<R> {
  static bool Read(const boost::json::value& v, R& out, JsonReadState& st) { return R::JsonFields().Read(v, out, st); }
  static Status Write(std::string& out, const R& r) { return R::JsonFields().Write(out, r); }
  static bool Empty(const R&) { return false; }
};

}  // namespace tarvik::global
