#pragma once
// Fills "{{.key}}" placeholders of a template in one pass: inserted values are never searched for
// placeholders again, and a placeholder without a value stays as it is.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tarvik::unicorn {

using Value = std::variant<std::string, int64_t, uint64_t>;  // numbers are written in decimal

std::string String(std::string_view tmpl, const std::map<std::string, Value, std::less<>>& values);

}  // namespace tarvik::unicorn
