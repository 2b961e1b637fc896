#include "pkg/global/json.h"

#include <boost/json/parse.hpp>

#include <charconv>
#include <cmath>

#include "pkg/global/utf8.h"

namespace tarvik::global {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      size_t j = i + 1;
      while (j < s.size()) {
        auto d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d == '"' || d == '\\' || d >= 0x80) break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
      continue;
    }
    // Valid sequences are copied as they are; an invalid byte becomes U+FFFD.
    size_t start = i;
    char32_t cp = DecodeUtf8(s, i);
    if (cp == 0xFFFD && i - start == 1) AppendUtf8(out, cp);
    else out.append(s.data() + start, i - start);
  }
  out.push_back('"');
}

Status AppendJsonDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return Error("json: unsupported value: " + std::string(std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  r = exp ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];  // "e-07" -> "e-7"
    --n;
  }
  out.append(buf, n);
  return {};
}

Status AppendJson(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return {};
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return {};
    case boost::json::kind::int64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      return {};
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return {};
    }
    case boost::json::kind::double_: return AppendJsonDouble(out, v.get_double());
    case boost::json::kind::string: AppendJsonString(out, v.get_string()); return {};
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (auto s = AppendJson(out, item); !s) return s;
      }
      out.push_back(']');
      return {};
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, kv.key());
        out.push_back(':');
        if (auto s = AppendJson(out, kv.value()); !s) return s;
      }
      out.push_back('}');
      return {};
    }
  }
  return {};
}

Expected<std::string> ToJson(const boost::json::value& v) {
  std::string out;
  if (auto s = AppendJson(out, v); !s) return s.error();
  return out;
}

Expected<boost::json::value> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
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

}  // namespace tarvik::global
