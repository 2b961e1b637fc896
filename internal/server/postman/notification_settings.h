#pragma once
// What the notification mails are read from, each through its named SQL text on the caller's
// connection: a user's e-mail notification settings, and the SMTP server the database keeps for
// notification mails (address confirmations and document-flow tasks).

#include <optional>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "internal/server/models/email_notifications.h"
#include "internal/server/models/validator.h"
#include "internal/server/postman/records.h"
#include "pkg/global/error.h"

namespace tarvik::postman {

inline constexpr std::string_view kEmailNotificationsSql = "ПЕРС Получение значений настроек уведомлений по почте";
inline constexpr std::string_view kNotificationSmtpSql = "настройки почтового сервера для рассылки уведомлений";

// :userId bound, the kind of statement read from the text. Row 1 by column name: "email" (text),
// "status" (a whole number), "private" and "public" (flags); a NULL, a missing column or a cell of
// another kind reads as "", 0 or false. No row: none. A failed statement: its error.
global::Expected<std::optional<models::EmailNotificationsSettings>> LoadEmailNotificationsSettings(
    dbpg::Conn& conn, const std::string& userId);

// Where reading the notification SMTP settings stopped.
enum class SmtpFailure {
  None,
  Query,   // the statement failed
  Format,  // no row, or column 1 of row 1 is no SMTPSettings JSON
  Rules,   // the settings break a rule of SMTPSettings
};

struct NotificationSmtp {
  SMTPSettings settings;  // read and valid when failure is None
  SmtpFailure failure = SmtpFailure::None;
  global::Error error;    // why, when it failed
  bool ok() const { return failure == SmtpFailure::None; }
};

// Runs the text as a select, decodes column 1 of row 1 and validates it.
NotificationSmtp LoadNotificationSmtp(dbpg::Conn& conn, const models::Validator& validator);

}  // namespace tarvik::postman
