/*
 * Turns parameter values into SQL literals or into out-of-line types and texts, and cells into
 * readable text. AppendLiteral and AppendOutOfLine choose by the kind of the value and share the
 * number, time and cell formatters, so that both forms of a value carry the same text. Output is
 * appended to what the caller passes in, and a refused value comes back as an error. Reals have
 * two formats: a fixed number of decimals for parameters, the shortest exact digits for cells.
 */
#include "internal/server/dbpg/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/server/dbpg/statement.h"
#include "internal/server/dbpg/time_zone.h"
#include "pkg/global/json.h"

namespace tarvik::dbpg {
namespace {

// The buffer fits any 64-bit integer, which takes at most 20 characters with its sign.
template <class T>
void AppendDecimal(std::string& out, T i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// Fixed-point with a set number of decimals; non-finite values become the quoted special
// literals PostgreSQL reads for float types (a bare NaN would be read as an identifier).
void AppendFixed(std::string& out, double d, int decimals) {
  if (std::isnan(d)) {
    out += "'NaN'";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "'Infinity'" : "'-Infinity'";
    return;
  }
  // Room for the largest double: 309 digits before the point, the sign, the point and the 16
  // decimals asked for at most make 327 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

// Two digits with a leading zero, for values below 100: 7 gives 07.
void Append2(std::string& out, unsigned v) {
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

// Shortest digits that read back as the same F, in exponent form when the exponent is below -4 or
// at least 6: 100000 stays 100000, 1000000 becomes 1e+06. The scientific form is written first
// because its exponent decides between the two.
template <class F>
void AppendShortest(std::string& out, F d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  int exp = 0;
  auto epos = sci.find('e');
  // from_chars takes a minus but no plus, so the plus of 1e+06 is stepped over.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out += sci;
    return;
  }
  // Overwrites the buffer sci points into, so sci must not be read after this.
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// Copies a value with object keys in byte order at every depth, so that equal objects give one
// JSON text whatever order their keys were added in. Arrays keep their order, which is part of
// their value.
boost::json::value SortedKeys(const boost::json::value& v) {
  if (v.is_array()) {
    boost::json::array a;
    for (const auto& e : v.as_array()) a.push_back(SortedKeys(e));
    return a;
  }
  if (!v.is_object()) return v;
  std::vector<const boost::json::key_value_pair*> items;
  for (const auto& kv : v.as_object()) items.push_back(&kv);
  std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  boost::json::object o;
  for (auto* kv : items) o.emplace(kv->key(), SortedKeys(kv->value()));
  return o;
}

// Stops at the first element refused and leaves what was written so far in out. An empty list
// writes nothing.
template <class List, class Each>
global::Status AppendJoined(std::string& out, const List& list, Each each) {
  bool first = true;
  for (const auto& e : list) {
    if (!first) out.push_back(',');
    first = false;
    if (auto st = each(e); !st) return st;
  }
  return {};
}

}  // namespace

namespace {

// text between two quote characters, each quote inside doubled.
void AppendEnclosed(std::string& out, std::string_view text, char quote) {
  out.push_back(quote);
  size_t start = 0;
  // Each piece is copied up to and including its quote, then the quote is added once more: it's
  // becomes 'it''s'.
  for (size_t q; (q = text.find(quote, start)) != std::string_view::npos; start = q + 1) {
    out.append(text.data() + start, q + 1 - start);
    out.push_back(quote);
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back(quote);
}

}  // namespace

// The check comes before any output, so out is unchanged when the text is refused.
global::Status AppendQuoted(std::string& out, std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return global::Error("текстовое значение параметра содержит нулевой байт");
  AppendEnclosed(out, text, '\'');
  return {};
}

global::Status AppendIdentifier(std::string& out, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return global::Error("имя столбца содержит нулевой байт");
  // Without a colon the plain form is enough: a backslash is an ordinary character there and only
  // the double quote needs doubling.
  if (name.find(':') == std::string_view::npos) {
    AppendEnclosed(out, name, '"');
    return {};
  }
  // A colon is written as a Unicode escape (U&"a\003Ab" is the name a:b): the filler, which fills
  // ":name" wherever it stands, must never find a placeholder inside a quoted name.
  out += "U&\"";
  // In this form a backslash starts an escape, so one that belongs to the name is doubled: a:b\c
  // becomes U&"a\003Ab\\c".
  for (char ch : name) {
    if (ch == ':')
      out += "\\003A";
    else if (ch == '\\')
      out += "\\\\";
    else if (ch == '"')
      out += "\"\"";
    else
      out.push_back(ch);
  }
  out.push_back('"');
  return {};
}

// The kinds here and in AppendOutOfLine go in step: a change to the text of one has to be made in
// the other, or a statement could read differently once it is prepared. Lists are written as bare
// comma-separated literals, so the surrounding SQL supplies any parentheses.
global::Status AppendLiteral(std::string& out, const Param& value, std::string_view timeZone) {
  return std::visit(
      [&out, timeZone](const auto& v) -> global::Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "''";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return AppendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return AppendQuoted(out, v.data);
        } else if constexpr (std::is_same_v<T, NudeText>) {
          // Goes in verbatim, so it must already be a valid piece of the statement.
          out += v.sql;
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          AppendDecimal(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          // Fixed-point never shows an exponent: 1.5 is written 1.5000000000000000, and 1e-17
          // comes out as all zeros.
          AppendFixed(out, v, 16);
        } else if constexpr (std::is_same_v<T, float>) {
          AppendFixed(out, double(v), 8);
        } else if constexpr (std::is_same_v<T, TimePoint>) {
          out.push_back('\'');
          AppendTimePoint(out, InZone(v, timeZone), false);
          out.push_back('\'');
        } else if constexpr (std::is_same_v<T, IntList>) {
          return AppendJoined(out, v, [&](int64_t i) {
            AppendDecimal(out, i);
            return global::Status{};
          });
        } else if constexpr (std::is_same_v<T, TextList>) {
          return AppendJoined(out, v, [&](const std::string& s) { return AppendQuoted(out, s); });
        } else if constexpr (std::is_same_v<T, CellList>) {
          // One buffer serves all elements; it is cleared for each because AppendCellText only
          // appends.
          std::string text;
          return AppendJoined(out, v, [&](const Cell& c) {
            text.clear();
            if (c.IsNull())
              text = "<nil>";
            else
              AppendCellText(text, c);
            return AppendQuoted(out, text);
          });
        } else if constexpr (std::is_same_v<T, TextMap>) {
          boost::json::object o;
          for (const auto& [k, s] : v) o.emplace(k, s);  // std::map iterates in key order
          auto json = global::ToJson(o);
          if (!json) return json.error();
          return AppendQuoted(out, *json);
        } else if constexpr (std::is_same_v<T, boost::json::object>) {
          // A JSON object keeps the order its keys were added in, hence the sort that the map
          // above does not need.
          auto json = global::ToJson(SortedKeys(v));
          if (!json) return json.error();
          return AppendQuoted(out, *json);
        }
        return {};
      },
      value.Value());
}

namespace {

// PostgreSQL's own type OIDs; 0 names no type and leaves the server to infer it from the context,
// as it does for a quoted literal.
constexpr Oid kBool = 16, kInt8 = 20, kInt4 = 23, kNumeric = 1700, kUntyped = 0;

// The smaller type that holds the number: 2147483647 goes as int4, 2147483648 as int8.
Oid IntegerType(int64_t i) { return i >= INT32_MIN && i <= INT32_MAX ? kInt4 : kInt8; }
// Past 9223372036854775807 an unsigned value no longer fits int8 and goes as numeric.
Oid IntegerType(uint64_t u) { return u <= uint64_t(INT32_MAX) ? kInt4 : u <= uint64_t(INT64_MAX) ? kInt8 : kNumeric; }

// Types and values grow together, so an index means the same parameter in both.
void Push(OutOfLine& out, Oid type, std::string text) {
  out.types.push_back(type);
  out.values.emplace_back(std::move(text));
}

// The literal of a real is either a bare fixed-point number (numeric) or a quoted special value.
void PushReal(OutOfLine& out, double d, int decimals) {
  std::string text;
  AppendFixed(text, d, decimals);
  // A leading quote marks NaN or an infinity. The quotes belong to SQL syntax, not to the value,
  // so they are cut off: 'NaN' is sent as NaN.
  if (text.front() == '\'') {
    Push(out, kUntyped, text.substr(1, text.size() - 2));
    return;
  }
  Push(out, kNumeric, std::move(text));
}

// Out-of-line texts do not pass through AppendQuoted, so its refusal of a NUL is repeated here.
global::Status CheckText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return global::Error("текстовое значение параметра содержит нулевой байт");
  return {};
}

}  // namespace

// An empty list adds no entry and still gives true. When a list element is refused, the entries
// before it are already in out, so after an error out may be partly extended.
global::Expected<bool> AppendOutOfLine(OutOfLine& out, const Param& value, std::string_view timeZone) {
  return std::visit(
      [&out, timeZone](const auto& v) -> global::Expected<bool> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          Push(out, kUntyped, "");  // the literal is '', an empty untyped text, not NULL
        } else if constexpr (std::is_same_v<T, bool>) {
          Push(out, kBool, v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (auto st = CheckText(v); !st) return st.error();
          Push(out, kUntyped, v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          if (auto st = CheckText(v.data); !st) return st.error();
          Push(out, kUntyped, v.data);
        } else if constexpr (std::is_same_v<T, NudeText>) {
          // Nothing has been pushed at this point, so the value can still be written as a literal.
          return false;
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          std::string text;
          AppendDecimal(text, v);
          Push(out, IntegerType(v), std::move(text));
        } else if constexpr (std::is_same_v<T, double>) {
          PushReal(out, v, 16);
        } else if constexpr (std::is_same_v<T, float>) {
          PushReal(out, double(v), 8);
        } else if constexpr (std::is_same_v<T, TimePoint>) {
          std::string text;
          AppendTimePoint(text, InZone(v, timeZone), false);
          Push(out, kUntyped, std::move(text));
        } else if constexpr (std::is_same_v<T, IntList>) {
          for (int64_t i : v) {
            std::string text;
            AppendDecimal(text, i);
            Push(out, IntegerType(i), std::move(text));
          }
        } else if constexpr (std::is_same_v<T, TextList>) {
          for (const auto& e : v) {
            if (auto st = CheckText(e); !st) return st.error();
            Push(out, kUntyped, e);
          }
        } else if constexpr (std::is_same_v<T, CellList>) {
          for (const auto& c : v) {
            std::string text;
            if (c.IsNull())
              text = "<nil>";
            else
              AppendCellText(text, c);
            if (auto st = CheckText(text); !st) return st.error();
            Push(out, kUntyped, std::move(text));
          }
        } else {
          // Maps: their JSON text, as the literal quotes it.
          std::string quoted;
          // Going through AppendLiteral gives the same key order and JSON text as the literal has.
          if (auto st = AppendLiteral(quoted, Param(v), timeZone); !st) return st.error();
          std::string text;
          // Drops the outer quotes and keeps one of each doubled pair: '{"a":"it''s"}' gives
          // {"a":"it's"}.
          for (size_t i = 1; i + 1 < quoted.size(); ++i) {
            text.push_back(quoted[i]);
            if (quoted[i] == '\'') ++i;  // undo the doubling
          }
          Push(out, kUntyped, std::move(text));
        }
        return true;
      },
      value.Value());
}

void AppendShortestDouble(std::string& out, double d) { AppendShortest(out, d); }
// Formatted as a float, not widened: 0.1f gives 0.1, where the same value as a double would give
// 0.10000000149011612.
void AppendShortestFloat(std::string& out, float f) { AppendShortest(out, f); }

void AppendTimePoint(std::string& out, const TimePoint& t, bool withZone) {
  using namespace std::chrono;
  auto local = t.utc + seconds(t.offsetSeconds);
  // floor rather than truncation, for times before 1970: one second before the epoch falls on
  // 1969-12-31 with 86399 seconds of the day, which gives 23:59:59, not a negative time.
  auto day = floor<days>(local);
  year_month_day ymd(day);
  auto tod = local - day;
  auto secs = duration_cast<seconds>(tod);
  AppendDecimal(out, int(ymd.year()));
  out.push_back('-');
  Append2(out, unsigned(ymd.month()));
  out.push_back('-');
  Append2(out, unsigned(ymd.day()));
  out.push_back(withZone ? 'T' : ' ');
  Append2(out, unsigned(secs.count() / 3600));
  out.push_back(':');
  Append2(out, unsigned(secs.count() / 60 % 60));
  out.push_back(':');
  Append2(out, unsigned(secs.count() % 60));
  // The form without a zone ends at whole seconds.
  if (!withZone) return;
  if (auto us = (tod - secs).count(); us != 0) {
    char buf[24];
    // Padding to six digits keeps the place value, then trailing zeros go: 120000 microseconds
    // give .120000 and then .12. As us is not zero here, the trimming stops at a digit before it
    // reaches the point.
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    std::string_view frac(buf);
    while (frac.back() == '0') frac.remove_suffix(1);
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
    return;
  }
  // The sign is written apart, so the division works on the absolute value: -19800 gives -05:30.
  int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  out.push_back(t.offsetSeconds < 0 ? '-' : '+');
  Append2(out, unsigned(off / 3600));
  out.push_back(':');
  Append2(out, unsigned(off / 60 % 60));
}

// A kind with no branch, such as NULL, adds nothing. Lists nest by recursion, with spaces between
// the elements: 1 and 2 give [1 2], and a NULL element leaves only its separator.
void AppendCellText(std::string& out, const Cell& cell) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out += v.data;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          AppendDecimal(out, v);
        } else if constexpr (std::is_same_v<T, float>) {
          AppendShortestFloat(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendShortestDouble(out, v);
        } else if constexpr (std::is_same_v<T, CellList>) {
          out.push_back('[');
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out.push_back(' ');
            AppendCellText(out, v[i]);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, TimePoint>) {
          AppendTimePoint(out, v, true);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        }
      },
      cell.v);
}

// Integers and reals stay apart, so a JSON 1 binds as an integer and 1.0 as a real with fixed
// decimals.
Param JsonParam(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::bool_: return v.get_bool();
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64: return v.get_uint64();
    case boost::json::kind::double_: return v.get_double();
    case boost::json::kind::string: return std::string(v.get_string());
    default: return *global::ToJson(v);
  }
}

}  // namespace tarvik::dbpg
