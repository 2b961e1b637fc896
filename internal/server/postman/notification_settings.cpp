/*
 * Reads two kinds of settings from row 1 of a named query. The user settings are lenient, each
 * unusable cell falling back to a blank value. The SMTP settings pass through query, decoding and
 * validation in that order, and the first stage to fail is recorded beside its error.
 */
#include "internal/server/postman/notification_settings.h"

#include "internal/server/dbpg/named_sql.h"

namespace tarvik::postman {
namespace {

// The cell as a text when it is one (text and JSON columns), else "".
std::string TextCell(const dbpg::Conn& conn, std::string_view column) {
  auto cell = conn.Vl(1, column);
  if (!cell) return {};
  const auto* text = std::get_if<std::string>(&cell->v);
  return text ? *text : std::string();
}

// The settings member stays default-constructed here, so callers must check ok() before using it.
NotificationSmtp Failed(SmtpFailure failure, global::Error error) {
  NotificationSmtp r;
  r.failure = failure;
  r.error = std::move(error);
  return r;
}

}  // namespace

global::Expected<std::optional<models::EmailNotificationsSettings>> LoadEmailNotificationsSettings(
    dbpg::Conn& conn, const std::string& userId) {
  dbpg::GetSql(conn, kEmailNotificationsSql);
  conn.SetParam("userId", userId);
  if (auto st = conn.Exec(); !st) return st.error();
  // No row is a success holding an empty optional, which callers must tell apart from an error.
  if (conn.Count < 1) return std::optional<models::EmailNotificationsSettings>();
  models::EmailNotificationsSettings s;
  s.Email = TextCell(conn, "email");
  s.Status = conn.Vli64(1, "status");
  s.Private = conn.Vlb(1, "private");
  s.Public = conn.Vlb(1, "public");
  return std::optional<models::EmailNotificationsSettings>(std::move(s));
}

NotificationSmtp LoadNotificationSmtp(dbpg::Conn& conn, const models::Validator& validator) {
  dbpg::GetSql(conn, kNotificationSmtpSql);
  if (auto st = conn.Query(); !st) return Failed(SmtpFailure::Query, st.error());
  // Looked at first for its error, which keeps a cell that cannot be read apart from text that
  // does not decode.
  if (auto cell = conn.Vl(1, 1); !cell) return Failed(SmtpFailure::Format, cell.error());
  // A NULL cell reads as "", which is no JSON either.
  auto settings = DecodeSMTPSettings(conn.Vls(1, 1));
  if (!settings) return Failed(SmtpFailure::Format, settings.error());
  if (auto st = validator.Validate(*settings); !st) return Failed(SmtpFailure::Rules, st.error());
  NotificationSmtp r;
  r.settings = std::move(*settings);
  return r;
}

}  // namespace tarvik::postman
