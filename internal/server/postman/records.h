#pragma once
// The mail records: the SMTP server settings a database keeps per organisation and one mail to
// send, with their JSON form (a value of the wrong kind fails the decoding, null counts as absent,
// empty optional members are left out) and their validation rules.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/models/validator.h"
#include "pkg/global/error.h"

namespace tarvik::postman {

using models::OptionalTextList;

// What the mail routes answer when a database's SMTP settings are missing or malformed.
inline constexpr std::string_view kMsgNoMailServer = "Возникла ошибка при получении настроек почтового сервера";
inline constexpr std::string_view kMsgBadMailServer = "Неправильный формат настроек почтового сервера";
inline constexpr std::string_view kMsgBadMailServerRules = "Неправильный формат настроек почтового сервера [2]";

inline constexpr std::string_view kAuthPlainText = "plainText";
inline constexpr std::string_view kAuthNone = "no";

struct SMTPSettings {
  std::string ServerAddress;  // "serverAddress": host to connect to; the TLS name checked
  int64_t ServerPort = 0;     // "serverPort"
  bool IsTLS = false;         // "isTLS": TLS from the first byte (port 465 always is); else STARTTLS
  std::string AuthMethod;     // "authMethod": "plainText" (AUTH PLAIN) or "no"
  std::string UserName;       // "userName", left out when empty
  std::string Password;       // "password", left out when empty; never logged

  static constexpr std::string_view kTypeName = "SMTPSettings";
  std::vector<models::FieldValue> FieldValues() const;
};

struct MailMessage {
  std::string From;          // "from": a bare address, the envelope sender and the From header
  OptionalTextList To;       // "to": required to be present; [] passes
  std::vector<std::string> Cc;       // "cc", left out when empty
  std::vector<std::string> Bcc;      // "bcc", left out when empty; in no header
  std::vector<std::string> ReplyTo;  // "replyTo", left out when empty
  std::string Subject;       // "subject"
  std::string Body;          // "body": plain text
  std::vector<std::string> Files;  // "files": ids of stored files, attached in this order

  std::vector<models::FieldValue> FieldValues() const;
};

struct MailData {
  std::string Id;     // "id": names the mail in its task's log lines
  std::string IdObj;  // "idObj", left out when empty: the object whose mail flag and history are written
  std::string IdOrg;  // "idOrg": the organisation whose SMTP settings are used
  MailMessage Msg;    // "msg"

  static constexpr std::string_view kTypeName = "MailData";
  std::vector<models::FieldValue> FieldValues() const;
};

global::Expected<SMTPSettings> DecodeSMTPSettings(std::string_view json);
global::Expected<MailData> DecodeMailData(std::string_view json);
boost::json::value ToJson(const SMTPSettings& s);
boost::json::value ToJson(const MailData& m);

}  // namespace tarvik::postman
