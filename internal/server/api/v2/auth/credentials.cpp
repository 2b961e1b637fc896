// Changing credentials: the password of a logged-in employee, and the login with the password
// by one-time code. Each change and the end of the sessions it makes stale commit together.
#include "internal/server/api/v2/auth/credentials.h"

#include <boost/json/object.hpp>

#include "internal/server/api/v2/auth/codes_guard.h"
#include "internal/server/api/v2/auth/credentials_steps.h"
#include "internal/server/common/users_broadcast.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/journal/closing.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/models/payloads.h"
#include "internal/server/models/token_meta.h"
#include "internal/server/services/auth/lookups.h"
#include "pkg/global/text.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::api::auth {
namespace {

using namespace credentials;

using response::WithErrors;
using response::WithMessage;

constexpr int kSaltLength = 16;

// The name GetSql is asked for. The statement has to return a row only when the current password
// fits, since ChangePassword reads an empty result as a wrong one.
constexpr std::string_view kPasswordChangeSql = "изменение пароля";
// Spares the one family given, so the session that asks for the change stays open. The id is
// compared as text, so the parameter needs no uuid cast.
constexpr std::string_view kRevokeOtherFamilies =
    "update code_access_token t set revoked = true from code_access ca"
    " where t.id_code_accs = ca.id_code_accs and ca.id_obj_pers = :id_pers::uuid and t.family_id::text <> :family_id";
constexpr std::string_view kRevokeOtherMedia =
    "update code_access_media m set revoked = true from code_access ca"
    " where m.id_code_accs = ca.id_code_accs and ca.id_obj_pers = :id_pers::uuid and m.family_id::text <> :family_id";
// The first column of its row is taken as the employee's id, for the journal entry and for
// kDeleteFamilies.
constexpr std::string_view kChangeByCode = "select * from ppers.changepassuser(:code, :newlogin, :newpasshash, :newsalt);";
// Spares no family, unlike the two updates above: a change by code comes without a session that
// could be kept.
constexpr std::string_view kDeleteFamilies =
    "delete from code_access_token t using code_access ca"
    " where t.id_code_accs = ca.id_code_accs and ca.id_obj_pers = :id_pers::uuid";

constexpr std::string_view kChangeFailed = "Ошибка при смене";
constexpr std::string_view kPasswordUpdateFailed = "Возникла ошибка при обновлении пароля";
constexpr std::string_view kRevokeFailed = "Возникла ошибка при отзыве всех токенов";
constexpr std::string_view kRevokeMediaFailed = "Возникла ошибка при отзыве всех токенов [2]";
constexpr std::string_view kCredentialsFailed = "Возникла ошибка при изменении имени пользователя и пароля";
constexpr std::string_view kDeleteFamiliesFailed = "Возникла ошибка при удалении всех токенов";

// The employee and session family of the request's bearer token; answers 401 otherwise.
struct TokenOwner {
  std::string databaseId;
  std::string userId;
  std::string familyId;
};

// Goes from the header to the employee in steps: extract the token, parse it, compare its database
// with the one of the host, and look up the family's employee. The id thus comes from the
// database, not from the token.
std::optional<TokenOwner> IdentifyBearer(httpserver::Context& c, const settings::Config& config, const tukan::Tukan& tukan) {
  std::string token = services::auth::ExtractAccessToken(c.Header("Authorization"));
  if (token.empty()) {
    response::ErrorUnauthorized(c);
    return std::nullopt;
  }
  models::AccessTokenMeta meta;
  if (auto st = tukan.ParseToken(token, meta); !st) {
    response::ErrorUnauthorized(c, {WithErrors({st.error()})});
    return std::nullopt;
  }
  TokenOwner owner{config.GetDatabaseId(c.Host()), "", meta.FamilyId};
  // A token made for another database is refused before the lookup, which would otherwise search
  // for its family in a database it does not belong to.
  if (meta.DatabaseId != owner.databaseId) {
    response::ErrorUnauthorized(c);
    return std::nullopt;
  }
  auto user = services::auth::GetUserIdByFamilyId(c.StopToken(), owner.databaseId, owner.familyId);
  if (!user) {
    response::ErrorUnauthorized(c, {WithErrors({user.error()})});
    return std::nullopt;
  }
  owner.userId = *user;
  return owner;
}

// Runs one statement of the employee's sessions; false (and answered) on failure.
bool RunSessionsStatement(httpserver::Context& c, dbpg::Conn& conn, journal::ActivityEntry& entry, std::string_view sql,
                          const std::string& userId, const std::string* familyId, std::string_view failure) {
  conn.Add(sql);
  conn.SetParam("id_pers", userId);
  // Null is for a statement without :family_id, such as kDeleteFamilies; the two revoking
  // statements need it set.
  if (familyId) conn.SetParam("family_id", *familyId);
  if (auto st = conn.Exec(); !st) {
    // On false the caller has to return without committing, or the credentials would change while
    // the old sessions live on.
    entry.Description = std::string(failure);
    response::ErrorQuery(c, {WithMessage(std::string(failure)), WithErrors({st.error()})});
    return false;
  }
  return true;
}

}  // namespace

// Settles the body and the bearer before it opens its connection, then changes the password and
// revokes the other families in one transaction. The notice and the success mark follow the
// commit.
httpserver::Handler ChangePassword(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& tukan = program.Tukan();
  const auto& validator = program.Validate();
  return [&config, &tukan, &validator, &program](httpserver::Context& c) {
    auto info = middleware::RequestClientInfo(c);
    auto payload = BindCleaned<models::ChangePasswordPayload>(c, validator, {});
    if (!payload) return;
    auto owner = IdentifyBearer(c, config, tukan);
    if (!owner) return;

    auto entry = StartEntry(info, "Смена пароля");
    entry.Subject = owner->userId;
    auto conn = Connect(c, config);
    if (!conn) return;
    journal::Closing closing(*conn, entry);

    // The new password and the end of the other sessions commit together, so a failure in
    // between leaves the old password and every session as they were.
    if (!BeginOrAnswer(c, *conn)) return;
    dbpg::GetSql(*conn, kPasswordChangeSql);
    conn->SetParam("id_pers", owner->userId);
    conn->SetParam("newpass", payload->NewPassHash);
    conn->SetParam("currpass", payload->CurrPassHash);
    conn->SetParam("newsalt", global::RandomString(kSaltLength));
    auto changed = conn->Exec(dbpg::QueryType::Select);
    // A failed statement and a wrong current password share this branch. Only the entry tells them
    // apart, through the added note; the client gets the same answer for both.
    if (!changed || conn->Count == 0) {
      entry.Description = std::string(kChangeFailed);
      if (changed) entry.Description += "  (введен неверный текущий пароль)";
      response::Error(c, kPasswordUpdateFailed);
      return;
    }
    if (!RunSessionsStatement(c, *conn, entry, kRevokeOtherFamilies, owner->userId, &owner->familyId, kRevokeFailed)) return;
    if (!RunSessionsStatement(c, *conn, entry, kRevokeOtherMedia, owner->userId, &owner->familyId, kRevokeMediaFailed)) return;
    if (!CommitOrAnswer(c, *conn)) return;

    // Sent after the commit, so nobody is told of a logout that was not kept. The last field is
    // the caller's own family, the one the statements above left alone.
    program.BroadcastToUsers({owner->databaseId, owner->userId, "", owner->familyId}, std::string(common::kLogoutNotice));
    entry.Successful = true;
    response::Default(c, boost::json::value("ok"));
  };
}

// Works without a login: the code alone names the employee, so the block check and the counting of
// wrong codes come before any change. The holder lookup finds wrong guesses, and the statement in
// the transaction then makes the change by the code itself.
httpserver::Handler ChangeCredentials(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    using P = models::ChangeCredentialsPayload;
    auto info = middleware::RequestClientInfo(c);
    auto payload = BindCleaned<P>(c, validator, {&P::Code, &P::NewLogin});
    if (!payload) return;

    auto entry = StartEntry(info, "Смена данных входа по одноразовому коду");
    // The new login is an extra detail of the entry; when it cannot be written as JSON, the change
    // goes on without it.
    if (auto extra = global::SetJSON("", "Новый логин", boost::json::value(payload->NewLogin))) entry.Extra = *extra;
    auto conn = Connect(c, config);
    if (!conn) return;
    journal::Closing closing(*conn, entry);
    // Called directly and not through OpenCodeRequest, because this handler keeps an entry of its
    // own and needs its closing set up first; a refusal for a blocked address thus falls within
    // the entry's life.
    if (!CodeAttemptsAllowed(c, *conn, info)) return;

    auto holder = FindCodeHolder(*conn, payload->Code);
    if (!holder) {
      entry.Description = std::string(kChangeFailed);
      response::Error(c, kCredentialsFailed, {WithErrors({holder.error()})});
      return;
    }
    // The result has two levels: the outer one was the query's failure, the inner one says whether
    // anybody holds the code. Only this second case counts as a wrong guess.
    if (!*holder) {
      // Turns the handler's own entry into the counted miss; CountWrongCode would write a separate
      // entry for the same attempt.
      MarkWrongCode(entry, std::string(kChangeFailed) + " (" + std::string(kCodeUnknown) + ")");
      response::Error(c, kCredentialsFailed, {response::WithErrorTexts({std::string(kCodeUnknown)})});
      return;
    }

    // The new credentials and the deletion of every session family commit together.
    if (!BeginOrAnswer(c, *conn)) return;
    conn->Add(kChangeByCode);
    conn->SetParam("code", payload->Code);
    conn->SetParam("newlogin", payload->NewLogin);
    conn->SetParam("newpasshash", payload->NewPassHash);
    conn->SetParam("newsalt", global::RandomString(kSaltLength));
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      entry.Description = std::string(kChangeFailed);
      // P0002 is PostgreSQL's no_data_found; its message goes into the journal as the reason. Db()
      // gives null for an error without database details, so it is tested first.
      if (const auto* db = st.error().Db(); db && db->sqlstate == "P0002") entry.Description += " (" + db->message + ")";
      response::Error(c, kCredentialsFailed, {WithErrors({st.error()})});
      return;
    }
    // The lookup ran before the transaction, so the code may have gone since. An empty result
    // therefore ends the change too, but is not counted as a wrong guess.
    if (conn->Count == 0) {
      entry.Description = std::string(kChangeFailed);
      response::Error(c, kCredentialsFailed);
      return;
    }
    std::string userId = conn->Vls(1, 1);
    // Set before the families are deleted, so a failure from here on is recorded under the
    // employee's id.
    entry.Subject = userId;
    if (!RunSessionsStatement(c, *conn, entry, kDeleteFamilies, userId, nullptr, kDeleteFamiliesFailed)) return;
    if (!CommitOrAnswer(c, *conn)) return;

    // Comes after the commit, so an entry marked successful stands for a change that was kept.
    entry.Successful = true;
    response::Default(c, boost::json::value("success"));
  };
}

}  // namespace tarvik::api::auth
