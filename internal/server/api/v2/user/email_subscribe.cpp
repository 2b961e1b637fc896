// The life of a notification address: subscribing (the database stores the address and makes a
// code, mailed to that address), confirming with the code, unsubscribing. The server neither
// makes, keeps nor compares codes; the code is a secret and is never logged.
#include <boost/json/object.hpp>

#include "internal/server/api/request/request.h"
#include "internal/server/api/v2/user/email_notifications.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/models/bind.h"
#include "internal/server/models/json_decode.h"
#include "internal/server/models/payloads.h"
#include "internal/server/postman/notification_settings.h"
#include "internal/server/postman/pool.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/json.h"
#include "pkg/global/uuid.h"
#include "pkg/htmlsanitize/htmlsanitize.h"

namespace tarvik::api::user {
namespace {

namespace mail = tarvik::postman;
using response::WithErrors;
using response::WithMessage;

// These three are titles that GetSql looks statements up by, not SQL. Changing a letter here
// breaks the lookup unless the stored title changes too.
constexpr std::string_view kSubscribeSql = "ПЕРС Подписаться на уведомления по почте";
constexpr std::string_view kConfirmSql = "ПЕРС Подписаться на уведомления по почте подтверждение";
constexpr std::string_view kUnsubscribeSql = "ПЕРС Отписаться от уведомлений по почте";
// Where the database's answers carry the code it made and the verdict on the code sent back.
constexpr std::string_view kCodePointer = "/params/20012093/value";
constexpr std::string_view kVerdictPointer = "/params/20012102/value";
// Compared as text: {"params":{"20012102":{"value":"2"}}} confirms the address, while a JSON
// number 2 in the same place is refused by TextAt as not being a string.
constexpr std::string_view kMatched = "2";

constexpr std::string_view kValuesSaveFailed = "Возникла ошибка при сохранении значений";
constexpr std::string_view kValuesSaved = "Сохранение значений выполнено успешно";
constexpr std::string_view kCodeFailed = "Возникла ошибка при генерации кода подтверждения почтового ящика";
constexpr std::string_view kCodeSent = "Код выслан на указанную почту";
constexpr std::string_view kConfirmFailed = "Возникла ошибка при подтверждении кода";
constexpr std::string_view kWrongCode = "Неверный код";
constexpr std::string_view kConfirmed = "Проверочный код подтверждён успешно";
constexpr std::string_view kMailSubject = "Подтверждение почты для уведомлений от Tarvik ERP";
constexpr std::string_view kMailBodyHead = "Код подтверждения:";

// The JSON string at the pointer of a JSON text.
global::Expected<std::string> TextAt(std::string_view text, std::string_view pointer) {
  auto v = global::ParseJson(text);
  if (!v) return v.error();
  // With an error code passed in, find_pointer returns null instead of throwing, so the null check
  // below covers an absent member and the code itself need not be read.
  boost::system::error_code ec;
  const boost::json::value* at = v->find_pointer(pointer, ec);
  if (!at) return global::Error("json: no value at " + std::string(pointer));
  if (!at->is_string()) return models::CannotDecode(*at, "string at " + std::string(pointer));
  return std::string(at->get_string());
}

// Turns a failed load of the mail server settings into an answer: a failed query is a query error,
// while settings that are malformed or break the rules are both wrong JSON, told apart by their
// message.
void AnswerSmtpFailure(httpserver::Context& c, const mail::NotificationSmtp& smtp) {
  switch (smtp.failure) {
    case mail::SmtpFailure::Query:
      response::ErrorQuery(c, {WithMessage(std::string(mail::kMsgNoMailServer)), WithErrors({smtp.error})});
      return;
    case mail::SmtpFailure::Format:
      response::ErrorWrongJson(c, {WithMessage(std::string(mail::kMsgBadMailServer)), WithErrors({smtp.error})});
      return;
    case mail::SmtpFailure::Rules:
      response::ErrorWrongJson(c, {WithMessage(std::string(mail::kMsgBadMailServerRules)), WithErrors({smtp.error})});
      return;
    // Nothing is written for None, so a caller has to test ok() first or the request ends without
    // an answer.
    case mail::SmtpFailure::None: return;
  }
}

// Builds the mail under a fresh id, with the SMTP user name as the sender. The body is two lines,
// the heading and then the code alone.
mail::MailData ConfirmationMail(const mail::SMTPSettings& smtp, const std::string& address, const std::string& code) {
  mail::MailData m;
  m.Id = global::NewUUID();
  m.Msg.From = smtp.UserName;
  m.Msg.To = std::vector<std::string>{address};
  m.Msg.Subject = std::string(kMailSubject);
  m.Msg.Body = std::string(kMailBodyHead) + "\n" + code;
  return m;
}

}  // namespace

// Runs in a fixed order: the database stores the address and makes the code, the mail settings are
// read over the same connection, the connection is closed, and the mail is queued last. A failure
// after the first query is answered as an error although that statement has already run.
httpserver::Handler EmailSubscribe(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&program, &config, &validator](httpserver::Context& c) {
    auto payload = models::BindJSON<models::EmailSubscribePayload>(c, validator);
    if (!payload) return;
    // Only the address is passed on, wrapped in an object of its own; other members of the body do
    // not reach the statement.
    auto value = global::ToJson(boost::json::object{{"email", payload->Email}});
    if (!value) {
      response::ErrorWrongJson(c, {WithErrors({value.error()})});
      return;
    }
    auto conn = request::Connect(c, config);
    if (!conn) return;
    dbpg::GetSql(*conn, kSubscribeSql);
    conn->SetParam("userId", request::UserId(c));
    conn->SetParam("value", std::move(*value));
    auto answer = dbpg::QueryFirstText(*conn);
    // Two levels of emptiness: here the query itself failed, while an empty inner value just below
    // means it ran and gave no text, which ends the request as a success without a mail.
    if (!answer) {
      response::ErrorQuery(c, {WithMessage(std::string(kValuesSaveFailed)), WithErrors({answer.error()})});
      return;
    }
    if (!*answer) {  // no code needed
      response::Success(c, kValuesSaved);
      return;
    }
    auto code = TextAt(**answer, kCodePointer);
    // An answer that is no JSON, one without a string at the pointer and an empty code all end
    // here with one message. The parse error is left out of the answer.
    if (!code || code->empty()) {
      response::ErrorQuery(c, {WithMessage(std::string(kCodeFailed))});
      return;
    }
    // Needs the open connection, so it has to stay ahead of Close.
    auto smtp = mail::LoadNotificationSmtp(*conn, validator);
    if (!smtp.ok()) {
      AnswerSmtpFailure(c, smtp);
      return;
    }
    // Copied while the connection is still open, because the mail task needs the id after Close.
    const std::string databaseId = conn->DatabaseId;
    conn->Close();  // a full mail queue must not hold a pooled connection
    // Has to run before the task is built: it reads the user name from smtp.settings, which is
    // moved away there.
    auto confirmation = ConfirmationMail(smtp.settings, payload->Email, *code);

    // The program may have no pool to give; this is answered with the stopped-pool text before a
    // task is built.
    mail::Pool* pool = program.MailPool();
    if (!pool) {
      response::ErrorQuery(c, {WithErrors({global::Error(std::string(workerpool::kStoppedText))})});
      return;
    }
    auto task = mail::MailTask(program, databaseId, std::move(smtp.settings), std::move(confirmation));
    // Submit can wait for room in the queue, so it runs through RunBlocking to keep the fiber's
    // thread free. The lambda may capture locals by reference, as its result is awaited right
    // here.
    if (auto st = fiber::RunBlocking([&] { return pool->Submit(std::move(task)); }); !st) {
      response::ErrorQuery(c, {WithErrors({st.error()})});
      return;
    }
    response::Success(c, kCodeSent);
  };
}

// Sends the code to the database and translates its verdict. A query that fails or an answer that
// cannot be read is a query error; a verdict that is absent or different is a wrong code.
httpserver::Handler EmailSubscribeConfirm(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    // The callback replaces Code with its sanitised form, so the statement below compares that
    // text and not the raw input.
    auto payload = models::BindJSON<models::EmailSubscribeConfirmPayload>(
        c, validator, [](models::EmailSubscribeConfirmPayload& p) { p.Code = htmlsanitize::UGC(p.Code); });
    if (!payload) return;
    auto conn = request::Connect(c, config);
    if (!conn) return;
    dbpg::GetSql(*conn, kConfirmSql);
    conn->SetParam("userId", request::UserId(c));
    conn->SetParam("code", payload->Code);
    // The row count is tested together with the status because the cell at row 1, column 1 is read
    // next.
    if (auto st = conn->Query(); !st || conn->Count < 1) {
      response::ErrorQuery(c, {WithMessage(std::string(kConfirmFailed))});
      return;
    }
    auto cell = conn->Vl(1, 1);
    // A NULL cell carries no verdict to parse, so it counts as a wrong code and not as a failure
    // of the query.
    if (!cell || cell->IsNull()) {
      response::Error(c, kWrongCode);
      return;
    }
    auto verdict = TextAt(conn->Vls(1, 1), kVerdictPointer);
    if (!verdict) {
      response::ErrorQuery(c, {WithMessage(std::string(kConfirmFailed)), WithErrors({verdict.error()})});
      return;
    }
    // Only an exact "2" passes; an empty text or another number is answered like a mistyped code.
    if (*verdict != kMatched) {
      response::Error(c, kWrongCode);
      return;
    }
    response::Success(c, kConfirmed);
  };
}

// Takes nothing from the body: the user id alone selects what is switched off. It shares its two
// messages with the subscribing route.
httpserver::Handler EmailUnsubscribe(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto conn = request::Connect(c, config);
    if (!conn) return;
    dbpg::GetSql(*conn, kUnsubscribeSql);
    conn->SetParam("userId", request::UserId(c));
    if (!request::RunOrAnswer(c, *conn, dbpg::QueryType::Detect, kValuesSaveFailed)) return;
    response::Success(c, kValuesSaved);
  };
}

}  // namespace tarvik::api::user
