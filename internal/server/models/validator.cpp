/*
 * Checks field values against comma-separated rule lists and fills records of texts from JSON
 * bodies. A check runs from ValidateFields through Collect, which walks nested fields, to
 * FailedTag, which splits the list, and RulePasses, which picks the test by tag. Two outcomes stay
 * apart: a value that fails a rule gives a tag, while a rule that can't be applied throws
 * std::invalid_argument. Var and ValidateFields turn such exceptions into error statuses;
 * FailedRule lets them through.
 */
#include "internal/server/models/validator.h"

#include "internal/server/models/json_decode.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "pkg/global/utf8.h"

namespace tarvik::models {
namespace {

using Value = FieldValue::Value;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Both views point into the rule text, as does the tag FailedTag hands back, so that text must
// outlive them.
struct Rule {
  std::string_view tag;
  std::string_view param;  // after "=", empty without one
};

Rule ParseRule(std::string_view rule) {
  size_t eq = rule.find('=');
  if (eq == std::string_view::npos) return {rule, {}};
  return {rule.substr(0, eq), rule.substr(eq + 1)};
}

// Runs of spaces yield no empty words: when a space comes first, sp is 0 and nothing is pushed, so
// "a  b" gives "a" and "b".
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t sp = s.find(' ');
    if (sp != 0) out.push_back(s.substr(0, sp));
    if (sp == std::string_view::npos) break;
    s.remove_prefix(sp + 1);
  }
  return out;
}

[[noreturn]] void Unusable(Rule rule) {
  throw std::invalid_argument("rule " + std::string(rule.tag) + " does not apply to this field");
}

int64_t Number(Rule rule) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(rule.param.data(), rule.param.data() + rule.param.size(), n);
  // The whole parameter must be a number: "5x" leaves end before the last character, and an empty
  // parameter sets ec.
  if (ec != std::errc() || end != rule.param.data() + rule.param.size()) {
    throw std::invalid_argument("rule " + std::string(rule.tag) + " needs a number");
  }
  return n;
}

const std::string* Text(const Value& v) {
  auto* t = std::get_if<const std::string*>(&v);
  return t ? *t : nullptr;
}

// "required": a text not empty, an integer not 0, a list present (an empty one included).
bool HasValue(const Value& v) {
  if (auto* t = std::get_if<const std::string*>(&v)) return !(*t)->empty();
  if (auto* i = std::get_if<const int64_t*>(&v)) return **i != 0;
  if (auto* l = std::get_if<const OptionalTextList*>(&v)) return (*l)->has_value();
  return true;
}

// What "oneof" and "required_if" compare: the text, or the integer in decimal.
std::string Comparable(const Value& v) {
  if (auto* t = std::get_if<const std::string*>(&v)) return **t;
  if (auto* i = std::get_if<const int64_t*>(&v)) return std::to_string(**i);
  // A list or a nested record compares as empty text. Words never yields an empty word, so a
  // required_if naming such a sibling never finds its value there.
  return {};
}

// "min" and "max" measure texts in characters, lists in entries, integers by their value.
int64_t Measure(const Value& v, Rule rule) {
  if (auto* t = std::get_if<const std::string*>(&v)) {
    int64_t n = 0;
    // DecodeUtf8 moves i past each character, so the loop header has no step of its own. Two
    // Cyrillic letters take four bytes but count as 2.
    for (size_t i = 0; i < (*t)->size();) {
      global::DecodeUtf8(**t, i);
      ++n;
    }
    return n;
  }
  if (auto* i = std::get_if<const int64_t*>(&v)) return **i;
  if (auto* l = std::get_if<const OptionalTextList*>(&v)) return (*l)->has_value() ? static_cast<int64_t>((*l)->value().size()) : 0;
  Unusable(rule);
}

// "required_if=Field value ...": required when every named sibling holds its value.
bool RequiredIf(Rule rule, const Value& v, const std::vector<FieldValue>* siblings) {
  auto words = Words(rule.param);
  if (words.empty() || words.size() % 2 != 0 || !siblings) throw std::invalid_argument("rule required_if needs field and value pairs");
  for (size_t i = 0; i < words.size(); i += 2) {
    const FieldValue* other = nullptr;
    for (const auto& f : *siblings) {
      if (f.name == words[i]) other = &f;
    }
    if (!other) throw std::invalid_argument("rule required_if names an unknown field " + std::string(words[i]));
    // One mismatch lifts the requirement and ends the search. With "required_if=Kind 2" and an
    // integer Kind of 2, the texts match and HasValue decides; with a Kind of 3 even an empty v
    // passes.
    if (Comparable(other->value) != words[i + 1]) return true;
  }
  return HasValue(v);
}

bool RulePasses(Rule rule, const Value& v, const std::vector<FieldValue>* siblings) {
  if (rule.tag == "required") return HasValue(v);
  if (rule.tag == "required_if") return RequiredIf(rule, v, siblings);
  if (rule.tag == "min") return Measure(v, rule) >= Number(rule);
  if (rule.tag == "max") return Measure(v, rule) <= Number(rule);
  if (rule.tag == "oneof") {
    if (!Text(v) && !std::holds_alternative<const int64_t*>(v)) Unusable(rule);
    std::string s = Comparable(v);
    // Allowed values are split at spaces, so none can contain one, and an empty text never
    // matches; an optional field needs "omitempty" ahead of "oneof".
    for (auto w : Words(rule.param)) {
      if (w == s) return true;
    }
    return false;
  }
  const std::string* t = Text(v);
  if (rule.tag == "email" || rule.tag == "uuid" || rule.tag == "sha256" || rule.tag == "numeric") {
    if (!t) Unusable(rule);
    if (rule.tag == "email") return IsEmail(*t);
    if (rule.tag == "uuid") return IsUuid(*t);
    if (rule.tag == "numeric") return IsNumeric(*t);
    return IsSha256(*t);
  }
  throw std::invalid_argument("unknown validation rule: " + std::string(rule.tag));
}

// The tag of the first failing rule, or empty. "omitempty" passes an empty value at once.
std::string_view FailedTag(const Value& v, std::string_view rules, const std::vector<FieldValue>* siblings) {
  // Rules run left to right, so "omitempty" spares an empty value only from the rules after it.
  // For "omitempty,max=5" and "abcdef", the first rule lets the check go on, then 6 <= 5 is false
  // and "max" comes back.
  while (!rules.empty()) {
    size_t comma = rules.find(',');
    Rule rule = ParseRule(rules.substr(0, comma));
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
    if (rule.tag.empty()) continue;
    if (rule.tag == "omitempty") {
      if (!HasValue(v)) return {};
      continue;
    }
    if (!RulePasses(rule, v, siblings)) return rule.tag;
  }
  return {};
}

void Collect(const std::string& path, const std::vector<FieldValue>& fields, FailureForm form,
             std::vector<global::Error>& failures) {
  for (const auto& f : fields) {
    std::string name(f.name);
    if (std::holds_alternative<std::monostate>(f.value)) {
      // Nested fields get their own list as siblings, so a required_if inside a nested record
      // can't name a field of the outer one.
      Collect(path + "." + name, f.nested, form, failures);
      continue;
    }
    std::string_view failed = FailedTag(f.value, f.rules, &fields);
    if (failed.empty()) continue;
    if (!f.message.empty() || form == FailureForm::Message) {
      failures.emplace_back(name + ": " + std::string(f.message) + " (" + std::string(failed) + ")");
    } else {
      failures.emplace_back("Key: '" + path + "." + name + "' Error:Field validation for '" + name + "' failed on the '" +
                            std::string(failed) + "' tag");
    }
  }
}

}  // namespace

bool IsUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Only lower case passes, and the version and variant digits aren't examined.
    if (dash ? s[i] != '-' : !IsLowerHex(s[i])) return false;
  }
  return true;
}

bool IsNumeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return digits(s);
  return digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

bool IsSha256(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!IsLowerHex(c)) return false;
  }
  return true;
}

bool IsEmail(std::string_view s) {
  // Splitting at the last @ leaves an earlier one in local, where the character check refuses it.
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (local.size() > 64 || domain.size() > 255) return false;
  static constexpr std::string_view kLocalSpecials = "!#$%&'*+/=?^_`{|}~.-";
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local) {
    // The cast matters: isalnum is undefined for most negative values, which bytes from 0x80 up
    // have where char is signed. Those bytes are let through, so non-ASCII letters are accepted.
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || kLocalSpecials.find(c) != std::string_view::npos;
    if (!ok && static_cast<unsigned char>(c) < 0x80) return false;
  }
  size_t labels = 0;
  while (!domain.empty()) {
    size_t dot = domain.find('.');
    std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || static_cast<unsigned char>(c) >= 0x80;
      if (!ok) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    domain = domain.substr(dot + 1);
    // A trailing dot empties domain here. Without this check the loop would just end, and the
    // domain "mail.example." would pass with two labels.
    if (domain.empty()) return false;
  }
  return labels >= 2;
}

std::string_view Validator::FailedRule(std::string_view value, std::string_view rules) {
  // Value holds a pointer to a std::string, so the view needs a copy to point at. The result stays
  // valid after text is gone because it refers to rules.
  const std::string text(value);
  return FailedTag(Value(&text), rules, nullptr);
}

global::Status Validator::Var(std::string_view value, std::string_view rules) const {
  try {
    std::string_view failed = FailedRule(value, rules);
    if (failed.empty()) return global::Status::Ok();
    return global::Error("Key: '' Error:Field validation for '' failed on the '" + std::string(failed) + "' tag");
  } catch (const std::exception& e) {
    return global::Error(std::string("can't validate ") + e.what());
  }
}

global::Status Validator::ValidateFields(std::string_view type_name, const std::vector<FieldValue>& fields,
                                         FailureForm form) const {
  try {
    std::vector<global::Error> failures;
    Collect(std::string(type_name), fields, form, failures);
    if (failures.empty()) return global::Status::Ok();
    return global::Error::Join(std::move(failures));
  } catch (const std::exception& e) {
    // An exception from a rule drops the failures gathered so far: the caller gets one error about
    // the record instead of the joined list.
    std::printf("Recovered in Validate: %s\n", e.what());
    return global::Error("can't validate " + std::string(type_name) + ": " + e.what());
  }
}

global::Status DecodeFields(std::string_view type_name, std::string_view body,
                            const std::vector<std::pair<std::string_view, std::string*>>& keys) {
  auto v = ParseBody(body);
  if (!v) return v.error();
  if (!v->is_object()) return CannotDecode(*v, type_name);
  // Targets are filled in the order of keys, so when one fails, those before it may already be
  // written; DecodeJson drops its record in that case.
  for (const auto& [key, target] : keys) {
    if (auto st = ReadText(v->get_object(), type_name, key, *target); !st) return st;
  }
  return global::Status::Ok();
}

}  // namespace tarvik::models
