#include "internal/server/models/ws_messages.h"

#include <boost/json/object.hpp>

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
  if (it == o.end() || it->value().is_null()) return std::nullopt;
  return it->value();
}

global::Status ReadApps(const json::object& o, WsAppsMessage& m) {
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"cmd", &m.Cmd}, {"key", &m.Key},
                            {"err", &m.Err}, {"errDetailed", &m.ErrDetailed}}) {
    if (auto s = ReadText(o, key, *field); !s) return s;
  }
  m.Data = ReadAny(o, "data");
  return {};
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
  if (auto s = ReadApps(*o, m.Head); !s) return s.error();
  auto it = o->find("params");
  if (it == o->end() || it->value().is_null()) return m;
  if (!it->value().is_object()) return global::Error("json: field \"params\" is not an object");
  for (const auto& [k, v] : it->value().as_object()) {
    if (v.is_null()) continue;
    if (!v.is_string()) return global::Error("json: params value \"" + std::string(k) + "\" is not a string");
    m.Params[std::string(k)] = std::string(v.as_string());
  }
  return m;
}

}  // namespace tarvik::models
