/*
 * Converts between JSON text and the reference-data records. Each flat record has a Record
 * specialization listing its keys and member pointers, and the templates DecodeFlat and EncodeFlat
 * both walk that table, so a new field is added in one place for both directions. DecodeTop parses
 * the text and sends each known member through ForMembers to a callback that picks the field by
 * key index; lists go on to DecodeList and from there to DecodeFlat. Encoding runs the other way,
 * from EncodeFlat through EncodeList to Text. Decoding stops at the first value of a wrong kind
 * and returns an error naming the field or record.
 */
#include "internal/server/jobs/refdata_records.h"

#include <boost/json.hpp>

#include <functional>
#include <span>
#include <variant>

#include "pkg/global/json.h"

namespace tarvik::jobs {
namespace {

namespace json = boost::json;

// One member of a flat record: its key, the field, and whether an empty text is left out.
template <class T>
struct Member {
  std::string_view key;
  // The alternative held decides which JSON kind is accepted and written. A field of another type
  // needs a new alternative here and a branch in both DecodeFlat and EncodeFlat.
  std::variant<std::string T::*, int64_t T::*, double T::*> field;
  // Affects encoding only, and only text fields: numbers are written even when zero.
  bool omitEmpty = false;
};

// Left undefined on purpose of use: a record type without a specialization fails to compile
// instead of being encoded as empty.
template <class T>
struct Record;

template <>
struct Record<BActBank> {
  // Appears in error messages only.
  static constexpr std::string_view kName = "BActBank";
  // The order here is the order in which EncodeFlat adds the keys; decoding accepts them in any
  // order.
  static constexpr Member<BActBank> kMembers[] = {
      {"PtType", &BActBank::PtType},       {"Name", &BActBank::Name},     {"BIC", &BActBank::BIC},
      {"CorrAcc", &BActBank::CorrAcc, true}, {"SWBIC", &BActBank::SWBIC, true}, {"CntrCd", &BActBank::CntrCd},
      {"Rgn", &BActBank::Rgn},             {"Nnp", &BActBank::Nnp},       {"Tnp", &BActBank::Tnp},
      {"Adr", &BActBank::Adr},             {"DateIn", &BActBank::DateIn}, {"DateOut", &BActBank::DateOut, true},
  };
};

template <>
struct Record<BDelBank> {
  static constexpr std::string_view kName = "BDelBank";
  static constexpr Member<BDelBank> kMembers[] = {
      {"PtType", &BDelBank::PtType}, {"DateOut", &BDelBank::DateOut}, {"Nnp", &BDelBank::Nnp},
      {"Tnp", &BDelBank::Tnp},       {"Name", &BDelBank::Name},       {"BIC", &BDelBank::BIC},
      {"CorrAcc", &BDelBank::CorrAcc, true},
  };
};

template <>
struct Record<BRegion> {
  static constexpr std::string_view kName = "BRegion";
  static constexpr Member<BRegion> kMembers[] = {
      {"Code", &BRegion::Code}, {"Name", &BRegion::Name}, {"Capital", &BRegion::Capital}};
};

template <>
struct Record<RCurrency> {
  static constexpr std::string_view kName = "RCurrency";
  static constexpr Member<RCurrency> kMembers[] = {
      {"id", &RCurrency::Id},     {"code", &RCurrency::Code},   {"chCode", &RCurrency::ChCode},
      {"nom", &RCurrency::Nom},   {"name", &RCurrency::Name},   {"names", &RCurrency::Names},
      {"curs", &RCurrency::Curs}, {"unitRate", &RCurrency::UnitRate},
  };
};

// Folds ASCII letters only; other bytes must be equal as they stand.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string KindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: return "string";
    case json::kind::bool_: return "bool";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
    case json::kind::null: return "null";
    // Covers signed, unsigned and floating numbers and shows the value, so 7 is reported as
    // "number 7".
    default: return "number " + json::serialize(v);
  }
}

// A number 7 given for the day of the rates reads "json: cannot decode number 7 into field
// RExchangeRate.onDate of type string".
global::Error WrongKind(const json::value& v, std::string_view record, std::string_view key, std::string_view type) {
  return global::Error("json: cannot decode " + KindName(v) + " into field " + std::string(record) + "." +
                       std::string(key) + " of type " + std::string(type));
}

// fn(i, value) for each member of o, in order, whose key is keys[i] exactly or, when no key is,
// the first one that matches without regard to case; other members are skipped.
template <class Fn>
global::Status ForMembers(const json::object& o, std::span<const std::string_view> keys, Fn&& fn) {
  // Members are applied in document order, so when two spellings such as "onDate" and "ONDATE"
  // match one key, the later one overwrites the earlier. The first error from fn ends the walk.
  for (const auto& m : o) {
    const std::string_view name = m.key();
    // keys.size() stands for "not found". It also stops both searches at their first hit and skips
    // the second when an exact match exists.
    size_t found = keys.size();
    for (size_t i = 0; i < keys.size() && found == keys.size(); ++i)
      if (keys[i] == name) found = i;
    for (size_t i = 0; i < keys.size() && found == keys.size(); ++i)
      if (EqualFold(keys[i], name)) found = i;
    if (found == keys.size()) continue;
    if (auto st = fn(found, m.value()); !st) return st;
  }
  return {};
}

template <class T>
std::vector<std::string_view> KeysOf() {
  // Keeps the order of kMembers, because DecodeFlat uses an index into this list as an index into
  // that table.
  std::vector<std::string_view> keys;
  for (const auto& m : Record<T>::kMembers) keys.push_back(m.key);
  return keys;
}

// null leaves a field as it is, as it does a whole record.
template <class T>
global::Status DecodeFlat(const json::value& v, T& out) {
  if (v.is_null()) return {};
  if (!v.is_object())
    return global::Error("json: cannot decode " + KindName(v) + " into " + std::string(Record<T>::kName));
  // Built once for each record type; the spans handed to ForMembers view this vector.
  static const auto keys = KeysOf<T>();
  return ForMembers(v.get_object(), keys, [&](size_t i, const json::value& value) -> global::Status {
    const auto& m = Record<T>::kMembers[i];
    if (value.is_null()) return {};
    if (auto* s = std::get_if<std::string T::*>(&m.field)) {
      if (!value.is_string()) return WrongKind(value, Record<T>::kName, m.key, "string");
      out.*(*s) = std::string(value.get_string());
    } else if (auto* n = std::get_if<int64_t T::*>(&m.field)) {
      // Only a value stored as a signed integer passes: 5.0 is held as a double and is refused, as
      // is an integer beyond the int64 range.
      if (!value.is_int64()) return WrongKind(value, Record<T>::kName, m.key, "int64");
      out.*(*n) = value.get_int64();
    } else if (auto* d = std::get_if<double T::*>(&m.field)) {
      // Any JSON number will do here, so 90 is read as 90.0.
      if (!value.is_number()) return WrongKind(value, Record<T>::kName, m.key, "float64");
      out.*(*d) = value.to_number<double>();
    }
    return {};
  });
}

template <class T>
global::Status DecodeList(const json::value& v, std::optional<std::vector<T>>& out, std::string_view record,
                          std::string_view key) {
  // Leaves the list unset, which differs from an empty one: EncodeList later writes null for the
  // former and [] for the latter.
  if (v.is_null()) return {};
  if (!v.is_array()) return WrongKind(v, record, key, "[]" + std::string(Record<T>::kName));
  // Collected apart from out, so an error in any element leaves out untouched.
  std::vector<T> items;
  for (const auto& e : v.get_array()) {
    T item;
    // A null element is kept as a record with default values, since DecodeFlat accepts null
    // without setting a field.
    if (auto st = DecodeFlat(e, item); !st) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
json::object EncodeFlat(const T& r) {
  json::object o;
  for (const auto& m : Record<T>::kMembers) {
    if (auto* s = std::get_if<std::string T::*>(&m.field)) {
      // The key is left out altogether rather than written with an empty text, so the receiver
      // sees it as absent.
      if (m.omitEmpty && (r.*(*s)).empty()) continue;
      o.emplace(m.key, r.*(*s));
    } else if (auto* n = std::get_if<int64_t T::*>(&m.field)) {
      o.emplace(m.key, r.*(*n));
    } else if (auto* d = std::get_if<double T::*>(&m.field)) {
      o.emplace(m.key, r.*(*d));
    }
  }
  return o;
}

template <class T>
json::value EncodeList(const std::optional<std::vector<T>>& items) {
  // An unset list becomes JSON null, so the database function still gets a value for it.
  if (!items) return nullptr;
  json::array a;
  for (const auto& item : *items) a.push_back(EncodeFlat(item));
  return a;
}

// The JSON text of v; the records hold no value without a JSON form.
std::string Text(const json::value& v) {
  auto text = global::ToJson(v);
  return text ? *text : "null";
}

// Reads one text member of a top-level record; null keeps the value out already has.
global::Status DecodeText(const json::value& v, std::string& out, std::string_view record, std::string_view key) {
  if (v.is_null()) return {};
  if (!v.is_string()) return WrongKind(v, record, key, "string");
  out = std::string(v.get_string());
  return {};
}

// A top-level record: member(record, i, value) for each member matching keys[i]; null reads as
// an empty record.
template <class R, class Fn>
global::Expected<R> DecodeTop(std::string_view text, std::string_view name, std::span<const std::string_view> keys,
                              Fn&& member) {
  auto v = global::ParseJson(text);
  if (!v) return v.error();
  // Filled member by member and returned only if all of them decode; on an error the partly filled
  // record is discarded.
  R r;
  if (v->is_null()) return r;
  if (!v->is_object()) return global::Error("json: cannot decode " + KindName(*v) + " into " + std::string(name));
  auto st = ForMembers(v->get_object(), keys, [&](size_t i, const json::value& value) { return member(r, i, value); });
  if (!st) return st.error();
  return r;
}

}  // namespace

global::Expected<BResponse> DecodeBResponse(std::string_view text) {
  // The callback's branches rely on this order: 0 is actBanks, 1 is delBanks, and the remaining
  // index is regions. Reordering the keys means changing the branches too.
  static constexpr std::string_view kKeys[] = {"actBanks", "delBanks", "regions"};
  return DecodeTop<BResponse>(text, "BResponse", kKeys, [](BResponse& r, size_t i, const json::value& value) {
    if (i == 0) return DecodeList(value, r.ActBanks, "BResponse", kKeys[i]);
    if (i == 1) return DecodeList(value, r.DelBanks, "BResponse", kKeys[i]);
    return DecodeList(value, r.Regions, "BResponse", kKeys[i]);
  });
}

global::Expected<RExchangeRate> DecodeRExchangeRate(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"onDate", "valuteData"};
  return DecodeTop<RExchangeRate>(text, "RExchangeRate", kKeys, [](RExchangeRate& r, size_t i, const json::value& value) {
    // Index 1 is valuteData, the list; the only other index is onDate, a plain text.
    if (i == 1) return DecodeList(value, r.ValuteData, "RExchangeRate", kKeys[i]);
    return DecodeText(value, r.OnDate, "RExchangeRate", kKeys[i]);
  });
}

global::Expected<UpdateCurrencyOptions> DecodeUpdateCurrencyOptions(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"onDate"};
  return DecodeTop<UpdateCurrencyOptions>(
      text, "UpdateCurrencyOptions", kKeys, [](UpdateCurrencyOptions& r, size_t i, const json::value& value) {
        // With a single key the index is always 0. The text is not checked to be a date, only to
        // be a string.
        return DecodeText(value, r.OnDate, "UpdateCurrencyOptions", kKeys[i]);
      });
}

// The result is a bare JSON array, or null for an unset list, without the key the list had in the
// answer.
std::string EncodeActBanks(const std::optional<std::vector<BActBank>>& banks) { return Text(EncodeList(banks)); }
std::string EncodeDelBanks(const std::optional<std::vector<BDelBank>>& banks) { return Text(EncodeList(banks)); }
std::string EncodeRegions(const std::optional<std::vector<BRegion>>& regions) { return Text(EncodeList(regions)); }

// Both keys are always written, even when the day is empty or the list is unset, in which case
// valuteData is null.
std::string EncodeRExchangeRate(const RExchangeRate& rates) {
  json::object o;
  o.emplace("onDate", rates.OnDate);
  o.emplace("valuteData", EncodeList(rates.ValuteData));
  return Text(o);
}

std::string EncodeUpdateCurrencyOptions(const UpdateCurrencyOptions& options) {
  json::object o;
  // An empty day is left out, so default options encode as "{}", which decodes back to the same
  // defaults.
  if (!options.OnDate.empty()) o.emplace("onDate", options.OnDate);
  return Text(o);
}

}  // namespace tarvik::jobs
