#include "internal/server/api/v2/postman/postman.h"

#include "internal/server/api/v2/postman/mail_steps.h"
#include "internal/server/api/v2/postman/object_mail_record.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/bind.h"
#include "internal/server/models/payloads.h"
#include "internal/server/postman/pool.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/text.h"

namespace tarvik::api::postman {
namespace {

namespace keys = httpserver::keys;
namespace mail = tarvik::postman;
using response::WithErrors;
using response::WithErrorTexts;

constexpr std::string_view kQueued = "Письмо поставлено в очередь";

std::optional<dbpg::Conn> Connect(httpserver::Context& c, const std::string& databaseId) {
  // Not bound to the request: a client that leaves does not stop the queries.
  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) {
    response::ErrorConnect(c, {WithErrors({conn.error()})});
    return std::nullopt;
  }
  return std::move(*conn);
}

// The rules of a posted mail: the record's own and an object to prepare it from.
global::Status ValidatePosted(const models::Validator& v, const mail::MailData& m) {
  auto fields = m.FieldValues();
  fields.insert(fields.begin() + 1, models::FieldValue{"IdObj", "required", "", &m.IdObj, {}});
  return v.ValidateFields(mail::MailData::kTypeName, fields);
}

}  // namespace

httpserver::Handler GetFields(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = middleware::ContextText(c, keys::kUserId);
    auto payload = models::BindJSON<models::GetFieldsPayload>(c, validator);
    if (!payload) return;
    auto conn = Connect(c, config.GetDatabaseId(c.Host()));
    if (!conn) return;
    if (!CheckObjectAccess(c, *conn, userId, payload->IdObj)) return;
    auto prepared = ReadPreparedMail(c, *conn, validator, payload->IdObj, userId);
    if (!prepared) return;
    response::Default(c, mail::ToJson(*prepared));
  };
}

httpserver::Handler SendMail(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&program, &config, &validator](httpserver::Context& c) {
    const std::string userId = middleware::ContextText(c, keys::kUserId);
    auto posted = mail::DecodeMailData(c.Body());
    if (!posted) {
      response::ErrorWrongJson(c, {WithErrorTexts({posted.error().Message()})});
      return;
    }
    if (auto st = ValidatePosted(validator, *posted); !st) {
      response::ErrorWrongParams(c, st.error().Message());
      return;
    }
    if (auto st = mail::CheckAddresses(*posted); !st) {
      response::SendErrWrongParams(c, response::kMsgWrongParams, {st.error()});
      return;
    }
    posted->Msg.Subject = global::StrStripBBCode(posted->Msg.Subject);

    const std::string databaseId = config.GetDatabaseId(c.Host());
    auto conn = Connect(c, databaseId);
    if (!conn) return;
    if (!CheckObjectAccess(c, *conn, userId, posted->IdObj)) return;
    // The sender and the organisation whose mail account is used are the prepared mail's, and
    // files only those it offers or the caller's own uploads: the client's own values would let
    // anyone mail as anyone, or mail out any stored file.
    auto prepared = ReadPreparedMail(c, *conn, validator, posted->IdObj, userId);
    if (!prepared) return;
    posted->Msg.From = prepared->Msg.From;
    posted->IdOrg = prepared->IdOrg;
    if (!CheckFiles(c, *conn, posted->Msg.Files, prepared->Msg.Files, userId)) return;
    auto settings = ReadMailServer(c, *conn, validator, posted->IdOrg);
    if (!settings) return;
    conn->Close();  // a full mail queue must not hold a pooled connection

    mail::Pool* pool = program.MailPool();
    if (!pool) {
      response::Error(c, workerpool::kStoppedText);
      return;
    }
    auto record = ObjectMailRecord(databaseId, userId, *posted, pool->options.clock);
    auto task = mail::MailTask(program, databaseId, std::move(*settings), std::move(*posted), std::move(record));
    if (auto st = fiber::RunBlocking([&] { return pool->Submit(std::move(task)); }); !st) {
      response::Error(c, st.error().Message());
      return;
    }
    response::Success(c, kQueued);
  };
}

}  // namespace tarvik::api::postman
