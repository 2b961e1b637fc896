/*
 * Converts configuration text between YAML, TOML or JSON and one common boost::json tree. FormatOf
 * chooses the format from the file name, ParseTree runs the matching parser and brings its result
 * into the tree, and EncodeTree goes the other way. Syntax errors come back as an Error that
 * starts with line and column, whichever parser found them. YAML scalars arrive as strings while
 * TOML and JSON keep their types, so whoever reads the tree must accept a number or a flag in text
 * form.
 */
#include "pkg/settings/formats.h"

#include <yaml-cpp/yaml.h>

#include <boost/json.hpp>
#include <filesystem>
#include <sstream>
#include <toml++/toml.h>

#include "pkg/global/json.h"
#include "pkg/settings/text.h"

namespace tarvik::settings {
namespace {

namespace json = boost::json;
using global::Error;
using global::Expected;

std::string Place(size_t line, size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

json::value FromYaml(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      json::object o;
      // A key that can't be read as text throws a YAML::Exception, which ParseTree catches because
      // the conversion runs inside its try block. A repeated key overwrites the earlier value.
      for (const auto& kv : n) o[kv.first.as<std::string>()] = FromYaml(kv.second);
      return o;
    }
    case YAML::NodeType::Sequence: {
      json::array a;
      for (const auto& item : n) a.push_back(FromYaml(item));
      return a;
    }
    // Plain 5432 becomes the string "5432"; the type is left to the option that receives it.
    case YAML::NodeType::Scalar: return json::string(n.Scalar());
    // An empty document ends up here as null, which ReadFile then takes as an object without
    // options.
    default: return nullptr;
  }
}

json::value FromToml(const toml::node& n) {
  if (auto* t = n.as_table()) {
    json::object o;
    for (const auto& [k, v] : *t) o[std::string(k.str())] = FromToml(v);
    return o;
  }
  if (auto* a = n.as_array()) {
    json::array out;
    for (const auto& item : *a) out.push_back(FromToml(item));
    return out;
  }
  // The node's own type decides, not whether a conversion succeeds, so the integer 1 stays a
  // number and does not become true.
  if (auto v = n.value<bool>(); n.is_boolean()) return *v;
  if (n.is_integer()) return n.value<int64_t>().value_or(0);
  if (n.is_floating_point()) return n.value<double>().value_or(0);
  if (n.is_string()) return json::string(*n.value<std::string>());
  std::ostringstream s;  // dates and times are read as their text
  n.visit([&](const auto& x) { s << x; });
  return json::string(s.str());
}

void ToYaml(YAML::Emitter& e, const json::value& v) {
  switch (v.kind()) {
    case json::kind::object:
      e << YAML::BeginMap;
      for (const auto& kv : v.get_object()) {
        e << YAML::Key << std::string(kv.key()) << YAML::Value;
        ToYaml(e, kv.value());
      }
      e << YAML::EndMap;
      break;
    case json::kind::array:
      // An empty list is written in flow style as [], since block style would have no item line to
      // show.
      e << (v.get_array().empty() ? YAML::Flow : YAML::Block) << YAML::BeginSeq;
      for (const auto& item : v.get_array()) ToYaml(e, item);
      e << YAML::EndSeq;
      break;
    case json::kind::string: {
      // Quoted whenever a plain scalar would read back as another kind or be ambiguous.
      const std::string s(v.get_string());
      // Quoting is unconditional, so the texts "true" and "5432" can't be mistaken for a flag or a
      // number.
      e << YAML::DoubleQuoted << s;
      break;
    }
    case json::kind::bool_: e << v.get_bool(); break;
    case json::kind::int64: e << v.get_int64(); break;
    case json::kind::uint64: e << v.get_uint64(); break;
    case json::kind::double_: e << v.get_double(); break;
    case json::kind::null: e << YAML::Null; break;
  }
}

// Declared ahead because tables, arrays and single values convert each other recursively.
toml::table ToTomlTable(const json::object& o);

void AddToml(toml::array& a, const json::value& v);

// The converted value has a different C++ type for each kind, so it is handed to a generic
// callback instead of being returned; one callback appends to an array, the other inserts under a
// key.
template <class Insert>
void ToToml(const json::value& v, Insert&& insert) {
  switch (v.kind()) {
    case json::kind::object: insert(ToTomlTable(v.get_object())); break;
    case json::kind::array: {
      toml::array a;
      for (const auto& item : v.get_array()) AddToml(a, item);
      insert(std::move(a));
      break;
    }
    case json::kind::string: insert(std::string(v.get_string())); break;
    case json::kind::bool_: insert(v.get_bool()); break;
    case json::kind::int64: insert(v.get_int64()); break;
    // TOML integers are signed 64-bit, so the value keeps its meaning up to 9223372036854775807.
    case json::kind::uint64: insert(int64_t(v.get_uint64())); break;
    case json::kind::double_: insert(v.get_double()); break;
    // TOML has no null, so the callback is not called: a key disappears, and [1, null, 2] becomes
    // [1, 2].
    case json::kind::null: break;
  }
}

void AddToml(toml::array& a, const json::value& v) {
  ToToml(v, [&](auto&& x) { a.push_back(std::forward<decltype(x)>(x)); });
}

toml::table ToTomlTable(const json::object& o) {
  toml::table t;
  for (const auto& kv : o) {
    ToToml(kv.value(), [&](auto&& x) { t.insert(std::string(kv.key()), std::forward<decltype(x)>(x)); });
  }
  return t;
}

// The caller has already placed the cursor, so depth indents just the inner lines and the closing
// bracket. With {"a": [1]} at depth 0, "a" gets two spaces, 1 gets four and ] gets two.
void AppendPrettyJson(std::string& out, const json::value& v, int depth) {
  auto indent = [&](int d) { out.append(size_t(d) * 2, ' '); };
  switch (v.kind()) {
    case json::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) { out += "{}"; return; }
      out += "{\n";
      size_t i = 0;
      for (const auto& kv : o) {
        indent(depth + 1);
        global::AppendJsonString(out, kv.key());
        out += ": ";
        AppendPrettyJson(out, kv.value(), depth + 1);
        out += ++i < o.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += '}';
      return;
    }
    case json::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) { out += "[]"; return; }
      out += "[\n";
      for (size_t i = 0; i < a.size(); ++i) {
        indent(depth + 1);
        AppendPrettyJson(out, a[i], depth + 1);
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += ']';
      return;
    }
    default: (void)global::AppendJson(out, v);
  }
}

}  // namespace

// Taking the file name first keeps a dot in a directory from counting: "/etc/app.d/server" has no
// extension and is JSON. Case is ignored, and other extensions, "yml" among them, also give JSON.
std::string FormatOf(std::string_view path) {
  std::string name = std::filesystem::path(std::string(path)).filename().string();
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
  if (ext == "toml" || ext == "yaml") return ext;
  return "json";
}

Expected<json::value> ParseTree(std::string_view format, std::string_view text) {
  if (format == "yaml") {
    try {
      return FromYaml(YAML::Load(std::string(text)));
    } catch (const YAML::Exception& e) {
      // yaml-cpp counts lines and columns from 0, hence the added 1; toml++ positions already
      // start at 1 and are used as they are.
      return Error(Place(size_t(e.mark.line + 1), size_t(e.mark.column + 1)) + ": " + e.msg);
    }
  }
  if (format == "toml") {
    try {
      toml::table t = toml::parse(text);
      return FromToml(t);
    } catch (const toml::parse_error& e) {
      const auto& where = e.source().begin;
      return Error(Place(where.line, where.column) + ": " + std::string(e.description()));
    }
  }
  json::stream_parser p;
  boost::system::error_code ec;
  // Parsing stops after the first complete value, so unread text, as in "{} x", is turned into an
  // error here. The call to finish then rejects text that ends too early, an empty one included.
  size_t used = p.write_some(text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (!ec) p.finish(ec);
  if (ec) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < used && i < text.size(); ++i) {
      if (text[i] == '\n') line++, column = 1;
      else column++;
    }
    return Error(Place(line, column) + ": " + ec.message());
  }
  return p.release();
}

Expected<std::string> EncodeTree(std::string_view format, const json::object& tree) {
  if (format == "yaml") {
    YAML::Emitter e;
    ToYaml(e, tree);
    // The emitter records an error in its state instead of throwing, so it has to be asked before
    // the text is used.
    if (!e.good()) return Error("yaml: " + e.GetLastError());
    return std::string(e.c_str()) + "\n";
  }
  if (format == "toml") {
    std::ostringstream s;
    // The temporary table lives until the end of this statement, which the formatter needs as it
    // only refers to it. A toml::table sorts its keys, so the file doesn't follow the order of the
    // tree.
    s << toml::toml_formatter(ToTomlTable(tree));
    return s.str() + "\n";
  }
  std::string out;
  AppendPrettyJson(out, tree, 0);
  return out + "\n";
}

}  // namespace tarvik::settings
