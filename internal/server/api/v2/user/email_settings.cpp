// Reading and saving the e-mail notification settings.
#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/user/email_notifications.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/models/email_notifications.h"
#include "internal/server/postman/notification_settings.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::api::user {
namespace {

using response::WithErrorTexts;
using response::WithMessage;

constexpr std::string_view kSaveSql = "ПЕРС Сохранение значений настроек уведомлений по почте";
constexpr std::string_view kReadFailed = "Возникла ошибка при получении значений настроек уведомлений по почте";
constexpr std::string_view kSaveFailed = "Возникла ошибка при сохранении значений настроек уведомлений по почте";
constexpr std::string_view kSaved = "Сохранение значений настроек уведомлений по почте выполнено успешно";

}  // namespace

// The returned handler keeps a reference to the program's config, not a copy, so the program must
// outlive the route.
httpserver::Handler GetEmailNotificationsSettings(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    auto settings = tarvik::postman::LoadEmailNotificationsSettings(*conn, request::UserId(c));
    // The outer value is empty when loading failed, the inner one when there was nothing to load.
    // Both get the same message, without the cause.
    if (!settings || !*settings) {
      response::ErrorQuery(c, {WithMessage(std::string(kReadFailed))});
      return;
    }
    response::Default(c, models::ToJsonValue(**settings));
  };
}

// The record goes to the database as it came: which of its members may change (a client's
// "status": 2 confirms nothing) is the database's decision.
httpserver::Handler SetEmailNotificationsSettings(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto settings = models::DecodeEmailNotificationsSettings(c.Body());
    if (!settings) {
      response::ErrorWrongJson(c, {WithErrorTexts({settings.error().Message()})});
      return;
    }
    // The decoded record is written out again, so the database gets the text the model renders,
    // not the client's own bytes. Decoding and encoding come before the connection, so a body that
    // fails either step takes none.
    auto value = global::ToJson(models::ToJsonValue(*settings));
    if (!value) {
      response::ErrorWrongJson(c, {WithErrorTexts({value.error().Message()})});
      return;
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    // kSaveSql is the title under which the statement is found, not SQL text.
    dbpg::GetSql(*conn, kSaveSql);
    conn->SetParam("userId", request::UserId(c));
    conn->SetParam("value", std::move(*value));
    // On false the failure has been answered already, so the handler must leave without writing a
    // second answer.
    if (!request::RunOrAnswer(c, *conn, dbpg::QueryType::Detect, kSaveFailed)) return;
    response::Success(c, kSaved);
  };
}

}  // namespace tarvik::api::user
