/*
 * Turns JSON text into the mail records and back, and pairs record members with the rules the
 * validator checks. Decoding parses the text into a holder kept by the decode function, then a
 * path-aware reader copies members into the record, so the result does not depend on the parsed
 * tree. Absent and null members leave the defaults in place, so an incomplete record still decodes
 * and the rule lists are what refuse it.
 */
#include "internal/server/postman/records.h"

#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"
#include "pkg/global/json.h"

namespace tarvik::postman {
namespace {

namespace json = boost::json;
using global::Error;
using global::Status;

// Reads the members of one JSON object; every failure names the field by its path.
class Members {
public:
  // The object is held by reference and must outlive the reader. The path is the prefix for error
  // messages, such as "MailData.msg".
  Members(const json::object& o, std::string path) : o_(o), path_(std::move(path)) {}

  Status Text(std::string_view key, std::string& out) const {
    const json::value* v = Find(key);
    if (!v) return {};
    if (!v->is_string()) return Wrong(*v, key, "string");
    out = std::string(v->get_string());
    return {};
  }

  // The range is not checked here: a port of 70000 decodes, and the max=65535 rule refuses it
  // later.
  Status Integer(std::string_view key, int64_t& out) const {
    const json::value* v = Find(key);
    if (!v) return {};
    auto n = models::WholeNumber(*v);
    if (!n) return Wrong(*v, key, "int");
    out = *n;
    return {};
  }

  Status Flag(std::string_view key, bool& out) const {
    const json::value* v = Find(key);
    if (!v) return {};
    if (!v->is_bool()) return Wrong(*v, key, "bool");
    out = v->get_bool();
    return {};
  }

  // A null entry reads as an empty text.
  Status TextList(std::string_view key, OptionalTextList& out) const {
    const json::value* v = Find(key);
    if (!v) return {};
    if (!v->is_array()) return Wrong(*v, key, "[]string");
    // The list is built aside and moved in at the end, so a wrong item leaves out as it was. An
    // empty array gives a present, empty list, which differs from an absent key.
    std::vector<std::string> items;
    for (const auto& item : v->get_array()) {
      if (item.is_null()) {
        items.emplace_back();
      } else if (item.is_string()) {
        items.emplace_back(item.get_string());
      } else {
        return Wrong(item, key, "string");
      }
    }
    out = std::move(items);
    return {};
  }

  // For lists where absent and empty mean the same: an absent key leaves out untouched and is no
  // error.
  Status TextList(std::string_view key, std::vector<std::string>& out) const {
    OptionalTextList list;
    if (auto st = TextList(key, list); !st) return st;
    if (list) out = std::move(*list);
    return {};
  }

  // The nested object, or null when the key is absent or null.
  global::Expected<const json::object*> Object(std::string_view key) const {
    const json::value* v = Find(key);
    // A null pointer is a success here, so a caller tests the result for an error first and the
    // pointer second.
    if (!v) return static_cast<const json::object*>(nullptr);
    if (!v->is_object()) return Wrong(*v, key, "object");
    return &v->get_object();
  }

  const std::string& Path() const { return path_; }

private:
  // The one place where a null member is made equal to an absent one; the readers above rely on
  // it.
  const json::value* Find(std::string_view key) const {
    const json::value* v = o_.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }

  // A boolean serverAddress gives "json: cannot decode bool into field SMTPSettings.serverAddress
  // of type string".
  Error Wrong(const json::value& v, std::string_view key, std::string_view type) const {
    return Error("json: cannot decode " + std::string(json::to_string(v.kind())) + " into field " + path_ + "." +
                 std::string(key) + " of type " + std::string(type));
  }

  const json::object& o_;
  std::string path_;
};

// The returned pointer points into holder, which the caller must keep alive and unchanged while
// reading. A text of just null fails here, unlike a null member.
global::Expected<const json::object*> Root(std::string_view text, std::string_view type, json::value& holder) {
  auto parsed = global::ParseJson(text);
  if (!parsed) return Error("invalid JSON: " + parsed.error().Message());
  holder = std::move(*parsed);
  if (!holder.is_object()) {
    return Error("json: cannot decode " + std::string(json::to_string(holder.kind())) + " into " + std::string(type));
  }
  return &holder.get_object();
}

json::array Array(const std::vector<std::string>& items) {
  json::array a;
  for (const auto& s : items) a.emplace_back(s);
  return a;
}

}  // namespace

// The entries point at this record's members, so the list must not be used after the record is
// gone. IsTLS has no entry, since both values are allowed.
std::vector<models::FieldValue> SMTPSettings::FieldValues() const {
  return {
      {"ServerAddress", "required", "", &ServerAddress, {}},
      {"ServerPort", "required,min=1,max=65535", "", &ServerPort, {}},
      {"AuthMethod", "required,oneof=plainText no", "", &AuthMethod, {}},
      {"UserName", "required_if=AuthMethod plainText", "", &UserName, {}},
      {"Password", "required_if=AuthMethod plainText", "", &Password, {}},
  };
}

std::vector<models::FieldValue> MailMessage::FieldValues() const {
  return {
      {"From", "required", "", &From, {}},
      {"To", "required", "", &To, {}},
      {"Subject", "required", "", &Subject, {}},
      {"Body", "required", "", &Body, {}},
  };
}

// Msg has no value of its own to check, so it carries std::monostate and its members' rules as
// nested entries.
std::vector<models::FieldValue> MailData::FieldValues() const {
  return {
      {"Id", "required,uuid", "", &Id, {}},
      {"IdOrg", "required,uuid", "", &IdOrg, {}},
      {"Msg", "required", "", std::monostate{}, Msg.FieldValues()},
  };
}

global::Expected<SMTPSettings> DecodeSMTPSettings(std::string_view text) {
  json::value holder;
  auto root = Root(text, SMTPSettings::kTypeName, holder);
  if (!root) return root.error();
  Members m(**root, std::string(SMTPSettings::kTypeName));
  SMTPSettings s;
  // The braced list runs the six reads in order before the loop starts; the first failure in that
  // order is the one returned.
  for (auto st : {m.Text("serverAddress", s.ServerAddress), m.Integer("serverPort", s.ServerPort),
                  m.Flag("isTLS", s.IsTLS), m.Text("authMethod", s.AuthMethod), m.Text("userName", s.UserName),
                  m.Text("password", s.Password)}) {
    if (!st) return st.error();
  }
  return s;
}

global::Expected<MailData> DecodeMailData(std::string_view text) {
  json::value holder;
  auto root = Root(text, MailData::kTypeName, holder);
  if (!root) return root.error();
  Members m(**root, std::string(MailData::kTypeName));
  MailData d;
  for (auto st : {m.Text("id", d.Id), m.Text("idObj", d.IdObj), m.Text("idOrg", d.IdOrg)}) {
    if (!st) return st.error();
  }
  auto msg = m.Object("msg");
  if (!msg) return msg.error();
  // A mail without "msg" decodes with an empty message; its required rules catch that at
  // validation.
  if (!*msg) return d;
  Members g(**msg, m.Path() + ".msg");
  auto& x = d.Msg;
  for (auto st : {g.Text("from", x.From), g.TextList("to", x.To), g.TextList("cc", x.Cc), g.TextList("bcc", x.Bcc),
                  g.TextList("replyTo", x.ReplyTo), g.Text("subject", x.Subject), g.Text("body", x.Body),
                  g.TextList("files", x.Files)}) {
    if (!st) return st.error();
  }
  return d;
}

// The result holds the password in clear text, so it must not reach a log.
json::value ToJson(const SMTPSettings& s) {
  json::object o;
  o["serverAddress"] = s.ServerAddress;
  o["serverPort"] = s.ServerPort;
  o["isTLS"] = s.IsTLS;
  o["authMethod"] = s.AuthMethod;
  if (!s.UserName.empty()) o["userName"] = s.UserName;
  if (!s.Password.empty()) o["password"] = s.Password;
  return o;
}

json::value ToJson(const MailData& d) {
  json::object msg;
  const auto& x = d.Msg;
  msg["from"] = x.From;
  // An absent list is written as null and an empty one as [], so decoding restores the same
  // difference.
  if (x.To) {
    msg["to"] = Array(*x.To);
  } else {
    msg["to"] = nullptr;
  }
  if (!x.Cc.empty()) msg["cc"] = Array(x.Cc);
  if (!x.Bcc.empty()) msg["bcc"] = Array(x.Bcc);
  if (!x.ReplyTo.empty()) msg["replyTo"] = Array(x.ReplyTo);
  msg["subject"] = x.Subject;
  msg["body"] = x.Body;
  if (!x.Files.empty()) msg["files"] = Array(x.Files);
  json::object o;
  o["id"] = d.Id;
  if (!d.IdObj.empty()) o["idObj"] = d.IdObj;
  o["idOrg"] = d.IdOrg;
  o["msg"] = std::move(msg);
  return o;
}

}  // namespace tarvik::postman
