/*
 * Turns the "@set" lines of a console text into a parameter map. ParseParams cuts the text into
 * lines and hands each one, without its prefix, to ReadLine, which tries the forms of kForms in
 * turn and, for each form, the "=" signs from the right. A form that returns nothing passes the
 * line on to the next "=" or the next form, so the order of the table decides the type a value
 * gets.
 */
#include "internal/server/api/v2/adm/set_lines.h"

#include <limits>
#include <optional>
#include <string>

namespace tarvik::api::adm {
namespace {

constexpr std::string_view kSet = "@set ";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipOneBlank(std::string_view v) {
  if (!v.empty() && IsBlank(v[0])) v.remove_prefix(1);
  return v;
}

// The forms, in the order they are tried; each reads the text after the "=".
std::optional<dbpg::Param> Quoted(std::string_view rest) {
  rest = SkipOneBlank(rest);
  if (rest.empty() || rest[0] != '\'') return std::nullopt;
  size_t last = rest.rfind('\'');
  // The only quote is the opening one, so the text is not closed; '' has its last quote at 1 and
  // gives an empty text.
  if (last == 0) return std::nullopt;
  return dbpg::Param(std::string(rest.substr(1, last - 1)));
}

std::optional<dbpg::Param> Boolean(std::string_view rest) {
  rest = SkipOneBlank(rest);
  if (rest.starts_with("true")) return dbpg::Param(true);
  if (rest.starts_with("false")) return dbpg::Param(false);
  return std::nullopt;
}

std::optional<dbpg::Param> Integer(std::string_view rest) {
  rest = SkipOneBlank(rest);
  if (rest.empty() || !IsDigit(rest[0])) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (size_t i = 0; i < rest.size() && IsDigit(rest[i]); ++i) {
    int d = rest[i] - '0';
    // The bound is tested before multiplying, so v * 10 + d cannot overflow. At v =
    // 922337203685477580 a 7 still fits exactly, while an 8 gives kMax, which stays kMax for
    // further digits.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return dbpg::Param(v);
}

std::optional<dbpg::Param> Raw(std::string_view rest) { return dbpg::Param(dbpg::NudeText{std::string(rest)}); }

using Form = std::optional<dbpg::Param> (*)(std::string_view);
// Raw accepts whatever it is given, so it has to stay last; a form placed after it would not be
// reached.
constexpr Form kForms[] = {Quoted, Boolean, Integer, Raw};

// The name and value of one "@set " line (the prefix already taken off), when it has them.
std::optional<std::pair<std::string, dbpg::Param>> ReadLine(std::string_view line) {
  for (Form form : kForms) {
    // An "=" at 0 leaves no name, and eq - 1 would wrap there. "a=1=b" gives a = 1, since Integer
    // refuses "b" and then fits "1=b"; "a=b=c" falls to Raw, which names it "a=b" with the value
    // "c".
    for (size_t eq = line.rfind('='); eq != std::string_view::npos && eq > 0; eq = line.rfind('=', eq - 1)) {
      std::string_view name = line.substr(0, eq);
      if (IsBlank(name.back())) name.remove_suffix(1);
      if (name.empty()) continue;
      if (auto value = form(line.substr(eq + 1))) return std::pair{std::string(name), std::move(*value)};
    }
  }
  return std::nullopt;
}

}  // namespace

dbpg::ParamMap ParseParams(std::string_view text) {
  dbpg::ParamMap params;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with(kSet)) continue;
    if (auto p = ReadLine(line.substr(kSet.size()))) params.insert_or_assign(std::move(p->first), std::move(p->second));
  }
  return params;
}

}  // namespace tarvik::api::adm
