#include "internal/server/models/validator.h"

#include "internal/server/models/json_read.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace tarvik::models {
namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool RulePasses(std::string_view rule, std::string_view v) {
  if (rule == "required") return !v.empty();
  if (rule == "email") return IsEmail(v);
  if (rule == "uuid") return IsUuid(v);
  if (rule == "sha256") return IsSha256(v);
  if (rule == "numeric") return IsNumeric(v);
  if (rule == "omitempty") return true;
  throw std::invalid_argument("unknown validation rule: " + std::string(rule));
}

}  // namespace

bool IsUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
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
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (local.size() > 64 || domain.size() > 255) return false;
  static constexpr std::string_view kLocalSpecials = "!#$%&'*+/=?^_`{|}~.-";
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local) {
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
    if (domain.empty()) return false;
  }
  return labels >= 2;
}

std::string_view Validator::FailedRule(std::string_view value, std::string_view rules) {
  while (!rules.empty()) {
    size_t comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
    if (!rule.empty() && !RulePasses(rule, value)) return rule;
  }
  return {};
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

global::Status Validator::ValidateFields(std::string_view type_name, const std::vector<FieldValue>& fields) const {
  try {
    std::vector<global::Error> failures;
    for (const auto& f : fields) {
      std::string_view failed = FailedRule(*f.value, f.rules);
      if (failed.empty()) continue;
      std::string name(f.name);
      if (!f.message.empty()) {
        failures.emplace_back(name + ": " + std::string(f.message) + " (" + std::string(failed) + ")");
      } else {
        failures.emplace_back("Key: '" + std::string(type_name) + "." + name + "' Error:Field validation for '" + name +
                              "' failed on the '" + std::string(failed) + "' tag");
      }
    }
    if (failures.empty()) return global::Status::Ok();
    return global::Error::Join(std::move(failures));
  } catch (const std::exception& e) {
    std::printf("Recovered in Validate: %s\n", e.what());
    return global::Error("can't validate " + std::string(type_name) + ": " + e.what());
  }
}

global::Status DecodeFields(std::string_view type_name, std::string_view body,
                            const std::vector<std::pair<std::string_view, std::string*>>& keys) {
  auto obj = BodyObject(body, type_name);
  if (!obj) return obj.error();
  MemberReader read(*obj, type_name);
  for (const auto& [key, target] : keys) {
    if (auto st = read.Text(key, *target); !st) return st;
  }
  return global::Status::Ok();
}

}  // namespace tarvik::models
