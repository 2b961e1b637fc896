/*
 * Decodes a document-flow payload and encodes the websocket message made of it. DecodeNotifMessage
 * checks the text fields and takes data over as it is; WebsocketMessage drops the addressing and
 * reshapes its own copy of data, leaving the decoded message unchanged.
 */
#include "internal/server/listens/notif_message.h"

#include "internal/server/models/validator.h"
#include "internal/server/models/ws_messages.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::listens {
namespace {

namespace json = boost::json;

// Goes down through arrays and objects and replaces integers in place. Above 2^53 a double cannot
// hold every integer: 9007199254740993 becomes 9007199254740992.
void NumbersToDoubles(json::value& v) {
  switch (v.kind()) {
    case json::kind::int64: v = static_cast<double>(v.get_int64()); break;
    case json::kind::uint64: v = static_cast<double>(v.get_uint64()); break;
    case json::kind::array:
      for (auto& item : v.get_array()) NumbersToDoubles(item);
      break;
    case json::kind::object:
      for (auto& kv : v.get_object()) NumbersToDoubles(kv.value());
      break;
    default: break;
  }
}

}  // namespace

global::Expected<NotifMessage> DecodeNotifMessage(std::string_view payload) {
  auto v = global::ParseJson(payload);
  if (!v) return v.error();
  NotifMessage m;
  if (v->is_null()) return m;
  if (auto st = models::DecodeFields("NotifMessage", payload,
                                     {{"cmd", &m.Cmd}, {"idpers", &m.IdPers}, {"idobj", &m.IdObj}, {"idvos", &m.IdVos}});
      !st) {
    return st.error();
  }
  // as_object() throws on any other kind, so this line relies on DecodeFields having refused a
  // payload that is not an object.
  if (const auto* data = v->as_object().if_contains("data"); data && !data->is_null()) m.Data = *data;
  return m;
}

global::Expected<std::string> WebsocketMessage(const NotifMessage& m) {
  models::WsUsersMessage out{m.Cmd, m.Data};
  if (out.Data) {
    global::SortKeys(*out.Data);
    NumbersToDoubles(*out.Data);
  }
  return global::ToJson(models::ToJsonValue(out));
}

}  // namespace tarvik::listens
