#include "internal/server/dbpg/fill.h"

#include <pcre.h>

#include <array>
#include <stdexcept>

#include "internal/server/dbpg/render.h"

namespace tarvik::dbpg {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Pattern {
  const char* re;
  QueryType type;
};

// The detection patterns, in order; \b around every keyword keeps "updated_at", "offset" and
// "selection" from reading as keywords.
constexpr std::array<Pattern, 7> kPatterns{{
    {R"(\binsert\b\s*.*\s*\bvalues\b\s*.*\s\breturning\b\s*.*)", QueryType::InsertReturning},
    {R"((?:^|[\s]+)\bdelete[\s]+from[\s]+.*\sreturning\b\s*.*)", QueryType::DeleteReturning},
    {R"(\bupdate\b\s*.*\s*\bset\b\s*.*\s\breturning\b\s*.*)", QueryType::UpdateReturning},
    {R"(\binsert\b\s*.*\s*\bvalues\b\s*.*)", QueryType::Insert},
    {R"((?:^|[\s]+)\bdelete[\s]+from[\s]+)", QueryType::Delete},
    {R"(\bupdate\b\s*.*\s*\bset\b\s*.*)", QueryType::Update},
    {R"(\bselect\b\s*)", QueryType::Select},
}};

class CompiledPatterns {
public:
  CompiledPatterns() {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      const char* err = nullptr;
      int off = 0;
      re_[i] = pcre_compile(kPatterns[i].re, PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL, &err, &off, nullptr);
      if (!re_[i]) throw std::logic_error(std::string("query type pattern: ") + err);
      extra_[i] = pcre_study(re_[i], 0, &err);
    }
  }
  ~CompiledPatterns() {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      pcre_free_study(extra_[i]);
      pcre_free(re_[i]);
    }
  }
  QueryType Match(std::string_view sql) const {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      int ov[3];
      if (pcre_exec(re_[i], extra_[i], sql.data(), int(sql.size()), 0, 0, ov, 3) >= 0) return kPatterns[i].type;
    }
    return QueryType::Detect;
  }

private:
  std::array<pcre*, kPatterns.size()> re_{};
  std::array<pcre_extra*, kPatterns.size()> extra_{};
};

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t p; (p = text.find(from, start)) != std::string_view::npos; start = p + from.size()) {
    out.append(text.data() + start, p - start);
    out += to;
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

}  // namespace

std::string MarkColons(std::string_view text) { return ReplaceAll(text, ":", kColonMark); }
std::string UnmarkColons(std::string_view text) { return ReplaceAll(text, kColonMark, ":"); }

QueryType DetectQueryType(std::string_view sql) {
  static const CompiledPatterns patterns;
  return patterns.Match(sql);
}

global::Status FillParams(std::string_view sql, const ParamMap& params, const FilterMap* filter, std::string& out,
                          bool keepSysSql, std::string_view timeZone) {
  out.reserve(out.size() + sql.size() + 16 * params.size());
  size_t pos = 0;
  while (pos < sql.size()) {
    size_t colon = sql.find(':', pos);
    if (colon == std::string_view::npos) break;
    size_t end = colon + 1;
    while (end < sql.size() && IsNameChar(sql[end])) ++end;
    out.append(sql.data() + pos, end - pos);  // text up to and including the candidate name
    pos = end;
    if (end == colon + 1) continue;
    std::string_view name = sql.substr(colon + 1, end - colon - 1);
    if (keepSysSql && name == kSysSqlParam) continue;
    const Param* value = nullptr;
    if (auto it = params.find(name); it != params.end()) value = &it->second;
    const std::string* fragment = nullptr;
    if (!value && filter) {
      if (auto it = filter->find(name); it != filter->end()) fragment = &it->second;
    }
    if (!value && !fragment) continue;
    out.resize(out.size() - (end - colon));  // drop the placeholder just copied
    if (fragment) {
      out += *fragment;
    } else if (name == kSysSqlParam) {
      auto* text = std::get_if<std::string>(&value->Value());
      if (!text) return global::Error("значение параметра __sysSQL__ должно быть текстом");
      if (auto st = AppendQuoted(out, *text); !st) return st;
    } else if (auto st = AppendLiteral(out, *value, timeZone); !st) {
      return global::Error("параметр " + std::string(name) + ": " + st.error().Message());
    }
  }
  out.append(sql.data() + pos, sql.size() - pos);
  return {};
}

}  // namespace tarvik::dbpg
