/*
 * Copies a template from left to right into a new string, swapping in the value of each key found
 * in the map.
 */
#include "pkg/unicorn/unicorn.h"

namespace tarvik::unicorn {
namespace {

std::string Text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return std::to_string(std::get<uint64_t>(v));
}

}  // namespace

std::string String(std::string_view tmpl, const std::map<std::string, Value, std::less<>>& values) {
  static constexpr std::string_view kOpen = "{{.", kClose = "}}";
  std::string out;
  out.reserve(tmpl.size());
  size_t at = 0;
  while (at < tmpl.size()) {
    const size_t open = tmpl.find(kOpen, at);
    if (open == std::string_view::npos) break;
    out.append(tmpl, at, open - at);
    const size_t close = tmpl.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      // With no closing braces ahead, the rest, opening included, is copied as it stands by the
      // append after the loop.
      at = open;
      break;
    }
    const std::string_view key = tmpl.substr(open + kOpen.size(), close - open - kOpen.size());
    // With b = 1, "{{.a {{.b}}" first gives the key "a {{.b", which is unknown; resuming just past
    // that opening finds "b" and yields "{{.a 1".
    if (auto it = values.find(key); it != values.end()) {
      out += Text(it->second);
      at = close + kClose.size();
    } else {
      // Not ours: keep the opening and look for a placeholder right after it.
      out += kOpen;
      at = open + kOpen.size();
    }
  }
  out.append(tmpl.substr(at));
  return out;
}

}  // namespace tarvik::unicorn
