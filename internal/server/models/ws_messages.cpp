/*
 * Converts messages between JSON text and structs, and writes the agent configuration. The
 * decoders start at MessageObject and then copy members out one by one; the local helpers treat an
 * absent key and a null one alike, and a member of the wrong type ends the decoding with an error,
 * so a half-filled message never leaves a decoder. ReadApps serves both the apps message and the
 * Head of MessageAgent1C. The writers insert keys in a fixed order, which is the order they appear
 * in the output.
 */
#include "internal/server/models/ws_messages.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>

#include "internal/server/models/json_decode.h"
#include "pkg/global/json.h"

namespace tarvik::models {
namespace {

namespace json = boost::json;

// The object of a message; null reads as an empty object.
global::Expected<json::object> MessageObject(std::string_view text) {
  auto v = global::ParseJson(text);
  if (!v) return v.error();
  if (v->is_null()) return json::object();
  if (!v->is_object()) return global::Error("json: cannot unmarshal " + std::string(json::to_string(v->kind())) + " into message");
  // Moving lifts the object out of the parsed value, which is about to go, rather than copying the
  // whole tree.
  return std::move(v->as_object());
}

global::Status ReadText(const json::object& o, std::string_view key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return {};
  if (!it->value().is_string()) return global::Error("json: field \"" + std::string(key) + "\" is not a string");
  out = std::string(it->value().as_string());
  return {};
}

std::optional<json::value> ReadAny(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  // Null and absent both become nullopt, so a message read with "data": null is written back
  // without "data".
  if (it == o.end() || it->value().is_null()) return std::nullopt;
  return it->value();
}

global::Status ReadApps(const json::object& o, WsAppsMessage& m) {
  // Only the first entry spells out its type, and the compiler deduces the list's type from it;
  // the bare braces after it can't supply one. The same holds for the lists in
  // DecodeMessageAgent1C.
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"cmd", &m.Cmd}, {"key", &m.Key},
                            {"err", &m.Err}, {"errDetailed", &m.ErrDetailed}}) {
    if (auto s = ReadText(o, key, *field); !s) return s;
  }
  m.Data = ReadAny(o, "data");
  return {};
}


using TextMap = std::map<std::string, std::string>;

// A map of texts: null values are left out, any other non-text value fails.
global::Status TextMapOf(const json::value& v, std::string_view key, TextMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return global::Error("json: field \"" + std::string(key) + "\" is not an object");
  // Adds to out without clearing it, and entries before a bad value stay there; the decoders drop
  // the whole message in that case.
  for (const auto& [k, item] : v.get_object()) {
    if (item.is_null()) continue;
    if (!item.is_string())
      return global::Error("json: " + std::string(key) + " value \"" + std::string(k) + "\" is not a string");
    out[std::string(k)] = std::string(item.get_string());
  }
  return {};
}

global::Status ReadTextMap(const json::object& o, std::string_view key, TextMap& out) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  return TextMapOf(it->value(), key, out);
}

json::object TextMapJson(const TextMap& t) {
  json::object o;
  // TextMap is a std::map, so keys come out sorted, whatever order they arrived in.
  for (const auto& [k, v] : t) o[k] = v;
  return o;
}

// The elements of a list member; absent or null is none.
global::Expected<json::array> ReadList(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return json::array();
  if (!it->value().is_array()) return global::Error("json: field \"" + std::string(key) + "\" is not a list");
  return it->value().get_array();
}

}  // namespace

json::value ToJsonValue(const WsUsersMessage& m) {
  json::object o;
  o["cmd"] = m.Cmd;
  if (m.Data) o["data"] = *m.Data;
  return o;
}

json::value ToJsonValue(const WsAppsMessage& m) {
  json::object o;
  o["cmd"] = m.Cmd;
  if (!m.Key.empty()) o["key"] = m.Key;
  if (m.Data) o["data"] = *m.Data;
  if (!m.Err.empty()) o["err"] = m.Err;
  if (!m.ErrDetailed.empty()) o["errDetailed"] = m.ErrDetailed;
  return o;
}

json::value ToJsonValue(const WSMaintMessage& m) {
  json::object o;
  o["cmd"] = m.Cmd;
  o["data"] = common::ToJson(m.Data);
  return o;
}

global::Expected<WsUsersMessage> DecodeWsUsersMessage(std::string_view text) {
  auto o = MessageObject(text);
  if (!o) return o.error();
  WsUsersMessage m;
  if (auto s = ReadText(*o, "cmd", m.Cmd); !s) return s.error();
  m.Data = ReadAny(*o, "data");
  return m;
}

global::Expected<WsAppsMessage> DecodeWsAppsMessage(std::string_view text) {
  auto o = MessageObject(text);
  if (!o) return o.error();
  WsAppsMessage m;
  if (auto s = ReadApps(*o, m); !s) return s.error();
  return m;
}

global::Expected<MessageAgent1C> DecodeMessageAgent1C(std::string_view text) {
  auto o = MessageObject(text);
  if (!o) return o.error();
  MessageAgent1C m;
  // The head has no object of its own in the JSON: its keys sit beside "headers", "params" and the
  // rest.
  if (auto s = ReadApps(*o, m.Head); !s) return s.error();
  for (auto [key, field] : {std::pair<std::string_view, TextMap*>{"headers", &m.Headers}, {"params", &m.Params},
                            {"lastQuery", &m.LastQuery}}) {
    if (auto s = ReadTextMap(*o, key, *field); !s) return s.error();
  }
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"lastQueryMethod", &m.LastQueryMethod},
                            {"correctMethod", &m.CorrectMethod}, {"mainMethod", &m.MainMethod}, {"url", &m.Url}}) {
    if (auto s = ReadText(*o, key, *field); !s) return s.error();
  }
  m.DataMain = ReadAny(*o, "dataMain");
  m.DataUpdate = ReadAny(*o, "dataUpdate");
  m.DataBefore = ReadAny(*o, "dataBefore");
  if (auto s = ReadInt64(*o, "MessageAgent1C", "cntFoundObj", m.CntFoundObj); !s) return s.error();
  if (auto it = o->find("needCreate"); it != o->end() && !it->value().is_null()) {
    // Only a JSON boolean will do; 1 or "true" fails the whole message.
    if (!it->value().is_bool()) return global::Error("json: field \"needCreate\" is not a boolean");
    m.NeedCreate = it->value().get_bool();
  }
  auto cases = ReadList(*o, "findCases");
  if (!cases) return cases.error();
  for (const auto& v : *cases) {
    // The slot is added before v is read, so a null entry keeps its place as an empty map: [null,
    // {"a": "b"}] gives two entries. The reference is used only within this round, since the next
    // emplace_back may move the elements.
    auto& one = m.FindCases.emplace_back();
    if (auto s = TextMapOf(v, "findCases", one); !s) return s.error();
  }
  auto found = ReadList(*o, "foundCases");
  if (!found) return found.error();
  for (const auto& v : *found) {
    auto& one = m.FoundCases.emplace_back();
    // A null entry keeps its slot here too, as an element left at its initial values.
    if (v.is_null()) continue;
    if (!v.is_object()) return global::Error("json: field \"foundCases\" holds no object");
    const auto& fo = v.get_object();
    if (auto s = ReadTextMap(fo, "findCase", one.FindCase); !s) return s.error();
    one.FoundData = ReadAny(fo, "foundData");
    if (auto s = ReadInt64(fo, "FoundCase", "cntFoundObj", one.CntFoundObj); !s) return s.error();
  }
  return m;
}

json::value ToJsonValue(const MessageAgent1C& m) {
  // Starts from the object the head writes, so "cmd" and its companions come first and the rest is
  // appended at the same level.
  json::object o = ToJsonValue(m.Head).as_object();
  auto map = [&o](std::string_view key, const TextMap& t) {
    if (!t.empty()) o[key] = TextMapJson(t);
  };
  auto text = [&o](std::string_view key, const std::string& t) {
    if (!t.empty()) o[key] = t;
  };
  auto any = [&o](std::string_view key, const std::optional<json::value>& v) {
    // A set optional can still hold JSON null, so both are tested. ReadAny never stores one, but a
    // message built in code may.
    if (v && !v->is_null()) o[key] = *v;
  };
  map("headers", m.Headers);
  map("params", m.Params);
  if (!m.FindCases.empty()) {
    json::array a;
    // Empty maps are written as {}, so the list keeps its length and positions after a round trip.
    for (const auto& f : m.FindCases) a.push_back(TextMapJson(f));
    o["findCases"] = std::move(a);
  }
  map("lastQuery", m.LastQuery);
  text("lastQueryMethod", m.LastQueryMethod);
  text("correctMethod", m.CorrectMethod);
  text("mainMethod", m.MainMethod);
  any("dataMain", m.DataMain);
  any("dataUpdate", m.DataUpdate);
  any("dataBefore", m.DataBefore);
  if (!m.FoundCases.empty()) {
    json::array a;
    for (const auto& f : m.FoundCases) {
      json::object fo;
      if (!f.FindCase.empty()) fo["findCase"] = TextMapJson(f.FindCase);
      if (f.FoundData && !f.FoundData->is_null()) fo["foundData"] = *f.FoundData;
      if (f.CntFoundObj != 0) fo["cntFoundObj"] = f.CntFoundObj;
      // Pushed even when fo has no keys, which keeps the positions of this list as well.
      a.push_back(std::move(fo));
    }
    o["foundCases"] = std::move(a);
  }
  if (m.CntFoundObj != 0) o["cntFoundObj"] = m.CntFoundObj;
  if (m.NeedCreate) o["needCreate"] = true;
  text("url", m.Url);
  return o;
}

json::value ToJsonValue(const AgentConfig& c) {
  // All three inner keys are written even when their texts are empty.
  return json::object{{"target", json::object{{"url", c.Url}, {"username", c.Username}, {"password", c.Password}}}};
}

}  // namespace tarvik::models
