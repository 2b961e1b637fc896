/*
 * Turns Boost.JSON trees into text and text into trees. The append functions for whole values
 * start a Writer, which walks the tree by mutual recursion of Value, Object and Member and adds to
 * one output string; strings and doubles go through the same two public functions that streaming
 * callers use. Inside the recursion a failure is only false plus the offending number in bad, and
 * Result turns that into a Status at the top. Text already appended stays in the output after a
 * failure.
 */
#include "pkg/global/json.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "pkg/global/convert.h"
#include "pkg/global/utf8.h"

namespace tarvik::global {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence of two or more bytes at s[i], or 0.
size_t MultiByteLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;  // Cyrillic and the other two-byte letters
  size_t i0 = i;
  char32_t cp = DecodeUtf8(s, i);
  // DecodeUtf8 answers 0xFFFD for a malformed sequence, but a genuine U+FFFD in the text decodes
  // to the same value; that one takes three bytes, so only an advance of one byte marks an error.
  return cp == 0xFFFD && i - i0 == 1 ? 0 : i - i0;
}

// Byte order of two keys, compared in place: keys are short, a library call costs more.
bool KeyLess(std::string_view a, std::string_view b) {
  // Unsigned comparison places bytes from 0x80 up after ASCII; on a common prefix the shorter key
  // comes first, "ab" before "abc".
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

bool Plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // A run of characters copied as they are: printable ASCII and well-formed UTF-8.
    size_t j = i;
    while (j < s.size()) {
      auto d = static_cast<unsigned char>(s[j]);
      if (d < 0x80) {
        if (!Plain(d)) break;
        ++j;
      } else if (size_t n = MultiByteLength(s, j)) {
        j += n;
      } else {
        break;
      }
    }
    out.append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    // Exactly one byte is consumed per escape or replacement, so after a malformed byte scanning
    // resumes at the very next one and keeps valid text there.
    ++i;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    AppendUtf8(out, 0xFFFD);  // a byte that begins no well-formed sequence
  }
  out.push_back('"');
}

Status AppendJsonDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return Error("json: unsupported value: " + std::string(std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
  // Large enough for the longest plain form, since values from 1e21 up switch to the exponent
  // form.
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Zero is excluded because it is below 1e-6 and would otherwise come out in exponent form as
  // "0e+00".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  r = exp ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // to_chars writes at least two exponent digits, so only e-07 to e-09 carry a leading zero here:
  // 1e-07 becomes 1e-7, while 1e-10 and 1e+21 stay as they are.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];  // "e-07" -> "e-7"
    --n;
  }
  out.append(buf, n);
  return {};
}

namespace {

// The writers below report only whether they could write: an error value is large, and one is
// made once, at the top, for the number that has no JSON form.
struct Writer {
  std::string& out;
  bool sortKeys;
  double bad = 0;  // the non-finite number met

  bool Value(const boost::json::value& v);
  bool Object(const boost::json::object& o);
  bool Member(const boost::json::key_value_pair& kv, bool first) {
    if (!first) out.push_back(',');
    AppendJsonString(out, kv.key());
    out.push_back(':');
    return Value(kv.value());
  }
  Status Result(bool ok) const {
    if (ok) return {};
    return Error("json: unsupported value: " + std::string(std::isnan(bad) ? "NaN" : (bad > 0 ? "+Inf" : "-Inf")));
  }
};

bool Writer::Object(const boost::json::object& o) {
  out.push_back('{');
  if (sortKeys && o.size() > 1) {
    // Objects are small (a cell, a row); their member order is sorted on the stack.
    constexpr size_t kSmall = 32;
    const boost::json::key_value_pair* small[kSmall];
    std::vector<const boost::json::key_value_pair*> large;
    const boost::json::key_value_pair** order = small;
    if (o.size() > kSmall) {
      large.resize(o.size());
      order = large.data();
    }
    size_t n = 0;
    for (const auto& kv : o) {
      size_t k = n++;
      // Insertion sort over pointers, leaving the object itself untouched. With keys b, c, a: b
      // and c stay in place, then a moves past both, shifting c to slot 2 and b to slot 1, and
      // lands in slot 0.
      for (; k > 0 && KeyLess(kv.key(), order[k - 1]->key()); --k) order[k] = order[k - 1];
      order[k] = &kv;
    }
    for (size_t i = 0; i < n; ++i)
      if (!Member(*order[i], i == 0)) return false;
  } else {
    bool first = true;
    for (const auto& kv : o) {
      if (!Member(kv, first)) return false;
      first = false;
    }
  }
  out.push_back('}');
  return true;
}

bool Writer::Value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return true;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return true;
    case boost::json::kind::int64: {
      // The longest 64-bit integer, with its sign, takes 20 characters; to_chars adds no
      // terminator, so the end comes from r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      return true;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return true;
    }
    case boost::json::kind::double_:
      // Checked here so that the number is kept for the error text and the Status of
      // AppendJsonDouble below can be dropped.
      if (!std::isfinite(v.get_double())) {
        bad = v.get_double();
        return false;
      }
      (void)AppendJsonDouble(out, v.get_double());
      return true;
    case boost::json::kind::string: AppendJsonString(out, v.get_string()); return true;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!Value(item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case boost::json::kind::object: return Object(v.get_object());
  }
  return true;
}

}  // namespace

Status AppendJson(std::string& out, const boost::json::value& v) {
  Writer w{out, false};
  return w.Result(w.Value(v));
}

Status AppendJsonSorted(std::string& out, const boost::json::value& v) {
  Writer w{out, true};
  return w.Result(w.Value(v));
}

Status AppendJsonSorted(std::string& out, const boost::json::object& o) {
  Writer w{out, true};
  // Starts at Object directly, so a caller holding a bare object need not wrap it in a value.
  return w.Result(w.Object(o));
}

Expected<std::string> ToJson(const boost::json::value& v) {
  std::string out;
  if (auto s = AppendJson(out, v); !s) return s.error();
  return out;
}

Expected<boost::json::value> ParseJson(std::string_view text) { return ParseJson(text, {}); }

Expected<boost::json::value> ParseJson(std::string_view text, boost::json::storage_ptr storage) {
  boost::system::error_code ec;
  // The error_code form reports malformed text through ec instead of throwing. The value goes on
  // using storage, so a memory resource passed by plain pointer must outlive the returned value.
  boost::json::value v = boost::json::parse(text, ec, std::move(storage));
  if (ec) return Error(ec.message());
  return v;
}

Status ReadJsonText(const boost::json::object& o, std::string_view key, std::string& out) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return Error("\"" + std::string(key) + "\" is not a text");
  out = std::string(v->get_string());
  return {};
}

std::string JsonToString(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return std::string(v.get_string());
    case boost::json::kind::int64: return ToString(v.get_int64());
    case boost::json::kind::uint64: return ToString(v.get_uint64());
    case boost::json::kind::double_: return ToString(v.get_double());
    default: return {};
  }
}

}  // namespace tarvik::global
