#pragma once
// The payload validator: rule lists per field ("required", "email", "uuid", "sha256", "numeric",
// "oneof", "min", "max", "required_if", "omitempty") over texts, integers and text lists, nested
// records by path, one error per failing field with the field's message, and decoding a JSON body
// into a payload record of texts.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

// One text field of a payload record: declared name, JSON key, rules ("required,uuid") and the
// message of its err tag (empty: the validator's own text).
template <class T>
struct Field {
  std::string_view name;
  std::string_view key;
  std::string_view rules;
  std::string_view message;
  std::string T::*member;
};

// A list that is either absent (null in JSON) or present, possibly empty.
using OptionalTextList = std::optional<std::vector<std::string>>;

// The checks of one record, type-erased so the validator is written once. A nested record has no
// value of its own: its fields are checked under the path "Outer.Name".
struct FieldValue {
  using Value = std::variant<std::monostate, const std::string*, const int64_t*, const OptionalTextList*>;
  std::string_view name;
  std::string_view rules;
  std::string_view message;
  Value value;
  std::vector<FieldValue> nested;
};

// How a failing field without a message reads: the validator's own text ("Key: '...' Error:Field
// validation for ...") or the message form with the empty message.
enum class FailureForm { Own, Message };

class Validator {
public:
  // Nothing when every field passes; otherwise a joined error with one member per failing
  // field, in field order: "Name: message (rule)" or the validator's own text.
  // Records of texts declare Fields(); others give their FieldValues() themselves. A record that
  // declares kMessageForm true reads "Name: message (rule)" for every field, an empty message
  // included.
  template <class T>
  global::Status Validate(const T& record) const {
    constexpr FailureForm form = [] {
      if constexpr (requires { T::kMessageForm; }) return T::kMessageForm ? FailureForm::Message : FailureForm::Own;
      return FailureForm::Own;
    }();
    if constexpr (requires { record.FieldValues(); }) {
      return ValidateFields(T::kTypeName, record.FieldValues(), form);
    } else {
      std::vector<FieldValue> values;
      for (const auto& f : T::Fields()) values.push_back({f.name, f.rules, f.message, &(record.*f.member), {}});
      return ValidateFields(T::kTypeName, values, form);
    }
  }
  // A single value against a rule text such as "required,uuid"; the error names the failed rule.
  global::Status Var(std::string_view value, std::string_view rules) const;

  global::Status ValidateFields(std::string_view type_name, const std::vector<FieldValue>& fields,
                                FailureForm form = FailureForm::Own) const;

  // The tag of the first rule of the list that the text fails ("max" for "max=5"), or empty.
  static std::string_view FailedRule(std::string_view value, std::string_view rules);
};

bool IsEmail(std::string_view s);
// An optional sign, digits and an optional fraction of digits ("-12", "+3.50").
bool IsNumeric(std::string_view s);
bool IsUuid(std::string_view s);
bool IsSha256(std::string_view s);
// An optional sign, digits, and optionally "." and more digits ("-12", "3.50"; not "1.", ".5").
bool IsNumeric(std::string_view s);

// Decodes a JSON object into a record: known keys must hold texts (or null); others are ignored.
// The error text says what was wrong (no body, malformed JSON, a value of the wrong type).
template <class T>
global::Expected<T> DecodeJson(std::string_view body);

global::Status DecodeFields(std::string_view type_name, std::string_view body,
                            const std::vector<std::pair<std::string_view, std::string*>>& keys);

template <class T>
global::Expected<T> DecodeJson(std::string_view body) {
  T record{};
  std::vector<std::pair<std::string_view, std::string*>> keys;
  for (const auto& f : T::Fields()) keys.emplace_back(f.key, &(record.*f.member));
  auto st = DecodeFields(T::kTypeName, body, keys);
  if (!st) return st.error();
  return record;
}

}  // namespace tarvik::models
