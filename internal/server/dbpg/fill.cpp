#include "internal/server/dbpg/fill.h"

#include <pcre.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "internal/server/dbpg/render.h"
#include "pkg/global/text.h"

namespace tarvik::dbpg {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Pattern {
  const char* re;
  QueryType type;
  // Words the pattern cannot match without (letter case aside): a text lacking one of them is
  // not tried against it.
  std::array<std::string_view, 3> needs;
};

// The detection patterns, in order; \b around every keyword keeps "updated_at", "offset" and
// "selection" from reading as keywords.
constexpr std::array<Pattern, 7> kPatterns{{
    {R"(\binsert\b\s*.*\s*\bvalues\b\s*.*\s\breturning\b\s*.*)", QueryType::InsertReturning,
     {"insert", "values", "returning"}},
    {R"((?:^|[\s]+)\bdelete[\s]+from[\s]+.*\sreturning\b\s*.*)", QueryType::DeleteReturning,
     {"delete", "from", "returning"}},
    {R"(\bupdate\b\s*.*\s*\bset\b\s*.*\s\breturning\b\s*.*)", QueryType::UpdateReturning,
     {"update", "set", "returning"}},
    {R"(\binsert\b\s*.*\s*\bvalues\b\s*.*)", QueryType::Insert, {"insert", "values", ""}},
    {R"((?:^|[\s]+)\bdelete[\s]+from[\s]+)", QueryType::Delete, {"delete", "from", ""}},
    {R"(\bupdate\b\s*.*\s*\bset\b\s*.*)", QueryType::Update, {"update", "set", ""}},
    {R"(\bselect\b\s*)", QueryType::Select, {"select", "", ""}},
}};

// The patterns compiled to machine code. A match that the machine code cannot finish (its stack
// is small) is run again by the interpreter, which gives the answer the patterns always gave.
class CompiledPatterns {
public:
  CompiledPatterns() {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      const char* err = nullptr;
      int off = 0;
      re_[i] = pcre_compile(kPatterns[i].re, PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL, &err, &off, nullptr);
      if (!re_[i]) throw std::logic_error(std::string("query type pattern: ") + err);
      extra_[i] = pcre_study(re_[i], PCRE_STUDY_JIT_COMPILE, &err);
      if (extra_[i]) {
        interpreted_[i] = *extra_[i];
        interpreted_[i].flags &= ~PCRE_EXTRA_EXECUTABLE_JIT;
      }
    }
  }
  ~CompiledPatterns() {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      pcre_free_study(extra_[i]);
      pcre_free(re_[i]);
    }
  }
  QueryType Match(std::string_view sql) const {
    std::string lower(sql);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      bool possible = true;
      for (auto word : kPatterns[i].needs) possible = possible && lower.find(word) != std::string::npos;
      if (possible && Matches(i, sql)) return kPatterns[i].type;
    }
    return QueryType::Detect;
  }

private:
  bool Matches(size_t i, std::string_view sql) const {
    int ov[3];
    int rc = pcre_exec(re_[i], extra_[i], sql.data(), int(sql.size()), 0, 0, ov, 3);
    if (rc < 0 && rc != PCRE_ERROR_NOMATCH && extra_[i])
      rc = pcre_exec(re_[i], &interpreted_[i], sql.data(), int(sql.size()), 0, 0, ov, 3);
    return rc >= 0;
  }

  std::array<pcre*, kPatterns.size()> re_{};
  std::array<pcre_extra*, kPatterns.size()> extra_{};
  std::array<pcre_extra, kPatterns.size()> interpreted_{};
};

// The answers by text, for the process: the engines run the same few texts again and again (a
// table page asks for every cell's predicate). Bounded by the bytes of the texts it holds; once
// full it starts anew.
class KnownTypes {
public:
  static constexpr size_t kMaxBytes = 4 << 20;
  static constexpr size_t kMaxText = 64 << 10;

  std::optional<QueryType> Find(std::string_view sql) const {
    std::shared_lock lock(mu_);
    auto it = types_.find(sql);
    if (it == types_.end()) return std::nullopt;
    return it->second;
  }
  void Keep(std::string_view sql, QueryType t) {
    if (sql.size() > kMaxText) return;
    std::unique_lock lock(mu_);
    if (bytes_ + sql.size() > kMaxBytes) {
      types_.clear();
      bytes_ = 0;
    }
    if (types_.emplace(std::string(sql), t).second) bytes_ += sql.size();
  }

private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, QueryType, Hash, std::equal_to<>> types_;
  size_t bytes_ = 0;
};

}  // namespace

std::string MarkColons(std::string_view text) { return global::ReplaceAll(text, ":", kColonMark); }
std::string UnmarkColons(std::string_view text) { return global::ReplaceAll(text, kColonMark, ":"); }

QueryType DetectQueryType(std::string_view sql) {
  static const CompiledPatterns patterns;
  static KnownTypes known;
  if (auto t = known.Find(sql)) return *t;
  const QueryType t = patterns.Match(sql);
  known.Keep(sql, t);
  return t;
}

namespace {

// Where a position of an SQL text stands lexically: in code, or inside a quoted text, a quoted
// name, a comment or a dollar-quoted body. Fed the text in order; it also notes what rules out
// sending the text with out-of-line values ($n already in the text, a second statement).
class SqlLexer {
public:
  explicit SqlLexer(std::string_view sql) : sql_(sql) {}

  // Reads the text up to end (exclusive).
  void AdvanceTo(size_t end) {
    while (pos_ < end) Step();
  }
  bool InCode() const { return state_ == State::Code; }
  bool InPlainQuote() const { return state_ == State::Quote; }
  bool RuledOut() const { return ruledOut_; }
  // Inside the parentheses of a call of a JSON builder (jsonb_build_object and its kin), whose
  // arguments are of type "any": a quoted literal given there as it stands is a text.
  bool InBuilderCall() const { return !calls_.empty() && calls_.back(); }

private:
  enum class State { Code, Quote, EscapeQuote, Name, LineComment, BlockComment, Dollar };

  char At(size_t i) const { return i < sql_.size() ? sql_[i] : '\0'; }

  void Step() {
    const char c = sql_[pos_];
    switch (state_) {
      case State::Code: return StepCode(c);
      case State::Quote:
        StepQuoted(c, '\'');
        break;
      case State::EscapeQuote:
        if (c == '\\')
          ++pos_;
        else
          StepQuoted(c, '\'');
        break;
      case State::Name:
        StepQuoted(c, '"');
        break;
      case State::LineComment:
        if (c == '\n') state_ = State::Code;
        break;
      case State::BlockComment:
        if (c == '/' && At(pos_ + 1) == '*') {
          ++depth_;
          ++pos_;
        } else if (c == '*' && At(pos_ + 1) == '/') {
          ++pos_;
          if (--depth_ == 0) state_ = State::Code;
        }
        break;
      case State::Dollar:
        if (c == '$' && sql_.substr(pos_, tag_.size()) == tag_) {
          pos_ += tag_.size();
          state_ = State::Code;
          return;
        }
        break;
    }
    ++pos_;
  }

  // Inside quotes: the closing quote ends them, unless it is doubled.
  void StepQuoted(char c, char quote) {
    if (c != quote) return;
    if (At(pos_ + 1) == quote)
      ++pos_;
    else
      state_ = State::Code;
  }

  void StepCode(char c) {
    const bool afterName = pos_ > 0 && (IsNameChar(sql_[pos_ - 1]) || sql_[pos_ - 1] == '$');
    if (ended_ && !std::isspace(static_cast<unsigned char>(c)) && c != ';' && !(c == '-' && At(pos_ + 1) == '-') &&
        !(c == '/' && At(pos_ + 1) == '*'))
      ruledOut_ = true;  // a second statement
    if (c == '\'') {
      const bool escape = pos_ > 0 && (sql_[pos_ - 1] == 'E' || sql_[pos_ - 1] == 'e') &&
                          !(pos_ > 1 && (IsNameChar(sql_[pos_ - 2]) || sql_[pos_ - 2] == '$'));
      state_ = escape ? State::EscapeQuote : State::Quote;
    } else if (c == '"') {
      state_ = State::Name;
    } else if (c == '-' && At(pos_ + 1) == '-') {
      state_ = State::LineComment;
      ++pos_;
    } else if (c == '/' && At(pos_ + 1) == '*') {
      state_ = State::BlockComment;
      depth_ = 1;
      ++pos_;
    } else if (c == '$' && !afterName) {
      if (std::isdigit(static_cast<unsigned char>(At(pos_ + 1)))) {
        ruledOut_ = true;  // a positional parameter of its own
      } else {
        size_t end = pos_ + 1;
        while (end < sql_.size() && (IsNameChar(sql_[end]) && !(end == pos_ + 1 && std::isdigit(static_cast<unsigned char>(sql_[end])))))
          ++end;
        if (At(end) == '$') {
          tag_ = std::string(sql_.substr(pos_, end + 1 - pos_));
          state_ = State::Dollar;
          pos_ = end + 1;
          return;
        }
      }
    } else if (c == ';') {
      ended_ = true;
    } else if (c == '(') {
      calls_.push_back(BuilderNamedBefore(pos_));
    } else if (c == ')' && !calls_.empty()) {
      calls_.pop_back();
    }
    ++pos_;
  }

  // Whether the word before the parenthesis at open (spaces between) names a JSON builder.
  bool BuilderNamedBefore(size_t open) const {
    static constexpr std::string_view kBuilders[] = {"jsonb_build_object", "json_build_object", "jsonb_build_array",
                                                     "json_build_array"};
    size_t end = open;
    while (end > 0 && std::isspace(static_cast<unsigned char>(sql_[end - 1]))) --end;
    size_t begin = end;
    while (begin > 0 && IsNameChar(sql_[begin - 1])) --begin;
    if (begin > 0 && (sql_[begin - 1] == '"' || sql_[begin - 1] == '$')) return false;
    const std::string_view word = sql_.substr(begin, end - begin);
    for (auto b : kBuilders)
      if (word.size() == b.size() &&
          std::equal(word.begin(), word.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == y;
          }))
        return true;
    return false;
  }

  std::string_view sql_;
  size_t pos_ = 0;
  State state_ = State::Code;
  int depth_ = 0;
  std::string tag_;
  bool ended_ = false;
  bool ruledOut_ = false;
  std::vector<bool> calls_;  // open parentheses, innermost last: a JSON builder's call or not
};

// The one pass of the filler: for each ':' followed by a known name, onValue(name, value or
// fragment, where the ':' stands); the text between goes to onText. A false from onValue ends
// the pass.
struct Placeholder {
  std::string_view name;
  const Param* value = nullptr;        // from params
  const std::string* fragment = nullptr;  // from the filter
  size_t colon = 0;
  size_t end = 0;
};

template <class OnText, class OnValue>
global::Status ScanPlaceholders(std::string_view sql, const ParamMap& params, const FilterMap* filter, bool keepSysSql,
                                OnText onText, OnValue onValue) {
  size_t pos = 0;
  while (pos < sql.size()) {
    size_t colon = sql.find(':', pos);
    if (colon == std::string_view::npos) break;
    if (colon + 1 < sql.size() && sql[colon + 1] == ':') {  // a cast: "::type" names no parameter
      size_t end = colon + 2;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      onText(sql.substr(pos, end - pos));
      pos = end;
      continue;
    }
    size_t end = colon + 1;
    while (end < sql.size() && IsNameChar(sql[end])) ++end;
    Placeholder p{sql.substr(colon + 1, end - colon - 1), nullptr, nullptr, colon, end};
    if (end > colon + 1 && !(keepSysSql && p.name == kSysSqlParam)) {
      if (auto it = params.find(p.name); it != params.end()) p.value = &it->second;
      if (!p.value && filter) {
        if (auto it = filter->find(p.name); it != filter->end()) p.fragment = &it->second;
      }
    }
    if (!p.value && !p.fragment) {
      onText(sql.substr(pos, end - pos));  // not a placeholder: copied as it stands
      pos = end;
      continue;
    }
    onText(sql.substr(pos, colon - pos));
    auto st = onValue(p);
    if (!st) return st;
    pos = end;
  }
  onText(sql.substr(pos));
  return {};
}

}  // namespace

bool PlaceholderOnlyInQuotes(std::string_view sql, std::string_view name) {
  SqlLexer lexer(sql);
  bool found = false;
  for (size_t at = sql.find(':'); at != std::string_view::npos; at = sql.find(':', at + 1)) {
    const size_t end = at + 1 + name.size();
    if (sql.substr(at + 1, name.size()) != name || (end < sql.size() && IsNameChar(sql[end]))) continue;
    lexer.AdvanceTo(at);
    if (!lexer.InPlainQuote()) return false;
    found = true;
  }
  return found;
}

global::Status FillParams(std::string_view sql, const ParamMap& params, const FilterMap* filter, std::string& out,
                          bool keepSysSql, std::string_view timeZone) {
  out.reserve(out.size() + sql.size() + 16 * params.size());
  return ScanPlaceholders(
      sql, params, filter, keepSysSql, [&](std::string_view text) { out += text; },
      [&](const Placeholder& p) -> global::Status {
        if (p.fragment) {
          out += *p.fragment;
        } else if (p.name == kSysSqlParam) {
          auto* text = std::get_if<std::string>(&p.value->Value());
          if (!text) return global::Error("значение параметра __sysSQL__ должно быть текстом");
          return AppendQuoted(out, *text);
        } else if (auto st = AppendLiteral(out, *p.value, timeZone); !st) {
          return global::Error("параметр " + std::string(p.name) + ": " + st.error().Message());
        }
        return {};
      });
}

namespace {

constexpr Oid kUntypedOid = 0, kTextOid = 25;

// Whether the text from colon to end is a whole argument of a call: a parenthesis or comma
// before it and after it, spaces aside.
bool StandsAlone(std::string_view sql, size_t colon, size_t end) {
  size_t before = colon;
  while (before > 0 && std::isspace(static_cast<unsigned char>(sql[before - 1]))) --before;
  size_t after = end;
  while (after < sql.size() && std::isspace(static_cast<unsigned char>(sql[after]))) ++after;
  return before > 0 && (sql[before - 1] == '(' || sql[before - 1] == ',') && after < sql.size() &&
         (sql[after] == ',' || sql[after] == ')');
}

}  // namespace

std::optional<Parameterized> Parameterize(std::string_view sql, const ParamMap& params, const FilterMap* filter,
                                          std::string_view timeZone) {
  Parameterized out;
  out.text.reserve(sql.size());
  SqlLexer lexer(sql);
  bool possible = true;
  const auto refuse = global::Status(global::Error("filled"));
  auto st = ScanPlaceholders(
      sql, params, filter, false, [&](std::string_view text) { out.text += text; },
      [&](const Placeholder& p) -> global::Status {
        lexer.AdvanceTo(p.colon);
        // Inside quotes or a comment, after a name character (":x" glued to a word would make
        // "$1" part of it) or before a '$': only the filled form means what the text says.
        const char before = p.colon > 0 ? sql[p.colon - 1] : ' ';
        const char after = p.end < sql.size() ? sql[p.end] : ' ';
        if (p.fragment || p.name == kSysSqlParam || !lexer.InCode() || IsNameChar(before) || before == '$' ||
            after == '$') {
          possible = false;
          return refuse;
        }
        const size_t first = out.values.values.size();
        auto done = AppendOutOfLine(out.values, *p.value, timeZone);
        if (!done || !*done) {
          possible = false;
          return refuse;
        }
        // A quoted literal standing as an argument of a JSON builder is a text there; a value
        // of unknown type would leave the server unable to tell its type.
        if (lexer.InBuilderCall() && StandsAlone(sql, p.colon, p.end))
          for (size_t i = first; i < out.values.types.size(); ++i)
            if (out.values.types[i] == kUntypedOid) out.values.types[i] = kTextOid;
        for (size_t i = first; i < out.values.values.size(); ++i) {
          if (i > first) out.text.push_back(',');
          out.text.push_back('$');
          out.text += std::to_string(i + 1);
        }
        return {};
      });
  if (!st || !possible) return std::nullopt;
  lexer.AdvanceTo(sql.size());
  if (lexer.RuledOut()) return std::nullopt;
  return out;
}

}  // namespace tarvik::dbpg
