// Login-as: a logged-in user takes over another user inside the same session family, and a
// switched session goes back to the user it came from.

#include <algorithm>
#include <optional>

#include "internal/server/api/v2/auth/auth.h"
#include "internal/server/api/v2/auth/login_session.h"
#include "internal/server/models/payloads.h"
#include "internal/server/response/response.h"
#include "internal/server/services/auth/lookups.h"
#include "pkg/global/text.h"
#include "pkg/global/uuid.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::api::auth {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kIsAdmin = "select pperson.is_in_admins_role(:user_id) as is_admin";

// code_access is an inner join, so a user without an access row cannot be switched to, while a
// missing messenger only comes out as NULL. The id is cast to uuid, so a malformed one fails the
// statement rather than finding nothing.
constexpr std::string_view kTarget =
    "select ca.id_code_accs as idcodeaccs, ob.name as fio, v.vl as messenger,"
    " pperson.is_in_admins_role(ob.id_obj) as is_admin, pperson.is_programmer(ob.id_obj) as is_programmer"
    " from object ob"
    " join code_access ca on ca.id_obj_pers = ob.id_obj"
    " left join op_vl v on v.id_obj = ob.id_obj and v.id_prmt = 20012552"
    " where ob.id_obj = cast(:user_id as uuid) and ob.id_cls = 123531 and ob.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = ob.id_obj and b.id_prmt = 13037094 and b.vl)"
    " limit 1";

// The family's row is rewritten in place: family_id stays, while the refresh id, access row,
// device and expiry are replaced.
constexpr std::string_view kSwitchFamily =
    "update code_access_token set id_code_accs = :id_code_accs, refresh_id = :refresh_id,"
    " info = cast(:device_info as jsonb), expires_at = :expires_at where family_id::text = :family_id";

// Every media session of the family gets the new hash: the tokens handed out before stop working.
constexpr std::string_view kSwitchMedia =
    "update code_access_media set id_code_accs = :id_code_accs, session_token_hash = :session_token_hash,"
    " device_info = cast(:device_info as jsonb), expires_at = :expires_at where family_id::text = :family_id";

constexpr std::string_view kWrongUserId = "Неправильный идентификатор пользователя";
// The refusals come in pairs: this text and kNoRights go to the journal, kSwitchForbidden and
// kAdminsOnly to the client.
constexpr std::string_view kNotInList = "Попытка переключиться на пользователя, отсутствующего в списке";
constexpr std::string_view kSwitchForbidden = "Переключаться на данного пользователя запрещено";
constexpr std::string_view kNoRights = "Нет соответствующих прав для данного действия";
constexpr std::string_view kAdminsOnly = "Необходимо быть администратором";
constexpr std::string_view kNoUserData = "Ошибка получения данных пользователя";
constexpr std::string_view kUpdateFailed = "Ошибка при обновлении данных в базе";

// Serves both updates, which differ in one column. hashKey must name the placeholder used in sql;
// for the family it carries the refresh id, which is no hash.
global::Status Switch(dbpg::Conn& conn, std::string_view sql, const char* hashKey, const std::string& hashValue,
                      int64_t idCodeAccs, const std::string& device, const std::string& expiresAt,
                      const std::string& familyId) {
  conn.Add(sql);
  conn.SetParam("id_code_accs", idCodeAccs);
  conn.SetParam(hashKey, hashValue);
  conn.SetParam("device_info", device);
  conn.SetParam("expires_at", expiresAt);
  conn.SetParam("family_id", familyId);
  return conn.Exec(dbpg::QueryType::Update);
}

// The caller's token and the family's owner; the refusal is answered once the journal's
// connection is there.
struct Caller {
  models::AccessTokenMeta token;
  // Filled only when noBearer is false and refusal is empty; those two exclude each other.
  std::string owner;
  bool noBearer = false;
  std::optional<global::Error> refusal;
};

Caller IdentifyCaller(httpserver::Context& c, const Deps& d, const std::string& databaseId) {
  Caller out;
  std::string bearer = services::auth::ExtractAccessToken(c.Header("Authorization"));
  if (bearer.empty()) {
    out.noBearer = true;
    return out;
  }
  if (auto st = d.tukan.ParseToken(bearer, out.token); !st) {
    out.refusal = st.error();
    return out;
  }
  // The lookup gives its pooled connection back before the handler takes its own: a request
  // holds one connection at a time.
  auto owner = services::auth::GetUserIdByFamilyId(c.StopToken(), databaseId, out.token.FamilyId);
  // The owner is looked up in the database by the family, not taken from the token's UserId; the
  // administrator check and the journal's subject rely on it.
  if (!owner) out.refusal = owner.error();
  else out.owner = std::move(*owner);
  return out;
}

// Identifies the caller, checks the right to switch, loads the target, signs new tokens and only
// then rewrites the family's rows. A failed connection is answered ahead of a missing or bad
// token, and in that case nothing is journalled.
void RunLoginAs(httpserver::Context& c, const Deps& d, const std::string& target) {
  journal::ActivityEntry entry = StartEntry(c, "Внутренняя аутентификация");
  std::string databaseId = d.config.GetDatabaseId(c.Host());
  Caller who = IdentifyCaller(c, d, databaseId);
  auto opened = ConnectOrAnswer(c, databaseId);
  if (!opened) return;
  JournalledConn conn(std::move(*opened), entry);
  if (who.noBearer) {
    response::ErrorUnauthorized(c);
    return;
  }
  if (who.refusal) {
    response::ErrorUnauthorized(c, {WithErrors({*who.refusal})});
    return;
  }
  const models::AccessTokenMeta& caller = who.token;
  const std::string& owner = who.owner;
  entry.Subject = owner;
  // The target is recorded before the permission checks, so refused attempts name it as well. If
  // the JSON cannot be built, Extra stays as it was.
  if (auto extra = global::SetJSON("{}", "Объект аутентификации", boost::json::value(target))) entry.Extra = *extra;

  // A switched session may only go back to a listed user; a fresh one needs an administrator.
  if (!caller.Users.empty()) {
    // With A switched to B the token lists A, so target A passes and target C is refused. B's own
    // rights play no part in going back.
    bool listed =
        std::any_of(caller.Users.begin(), caller.Users.end(), [&](const models::User& u) { return u.Id == target; });
    if (!listed) {
      entry.Description = std::string(kNotInList);
      entry.CountAttempt = true;
      response::Error(c, kSwitchForbidden);
      return;
    }
  } else {
    conn->Add(kIsAdmin);
    conn->SetParam("user_id", owner);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {WithErrors({st.error()})});
      return;
    }
    if (conn->Count == 0 || !conn->Vlb(1, "is_admin")) {
      entry.Description = std::string(kNoRights);
      entry.CountAttempt = true;
      response::Error(c, kAdminsOnly);
      return;
    }
  }

  conn->Add(kTarget);
  conn->SetParam("user_id", target);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    entry.Description = std::string(kNoUserData);
    response::ErrorQuery(c, {WithMessage(std::string(response::kMsgUnauthorized)), WithErrors({st.error()})});
    return;
  }
  // No row covers an unknown target as well as one the conditions of kTarget filter out. The
  // client sees the unauthorized text, and kNoUserData goes to the journal.
  if (conn->Count == 0) {
    entry.Description = std::string(kNoUserData);
    response::ErrorQuery(c, {WithMessage(std::string(response::kMsgUnauthorized))});
    return;
  }
  int64_t idCodeAccs = conn->Vli64(1, "idcodeaccs");
  bool isAdmin = conn->Vlb(1, "is_admin");
  bool isProgrammer = conn->Vlb(1, "is_programmer");

  models::AccessTokenMeta access;
  // The family id is carried over because both updates find their rows by it.
  access.FamilyId = caller.FamilyId;
  access.DatabaseId = databaseId;
  // Administrator A switching to B has an empty list, so B's token carries A. On the way back the
  // caller's list is not empty, nothing is added, and A's new token has an empty list again: a
  // fresh session that must pass the administrator check to switch once more. A token made here
  // therefore lists one user at most.
  if (caller.Users.empty()) access.Users.push_back(CurrentUser(caller));
  access.UserId = target;
  access.UserName = CellText(*conn, "fio");
  access.UserRole = UserRole(isAdmin);
  access.UserInterface = UserInterface(isAdmin, isProgrammer);
  access.UserMessenger = CellText(*conn, "messenger");

  // The refresh token carries the same list as the access token, so the way back is recorded in
  // both.
  models::RefreshTokenMeta refresh{global::NewUUID(), access.Users, target};
  auto tokens = IssueTokens(c, d, access, refresh, entry);
  if (!tokens) return;
  MediaSession media = NewMediaSession();
  // Computed once, so the family and media rows expire together and a repeated run writes the same
  // value.
  std::string expiresAt = ExpiresAt(d.lifetimes.refresh);

  bool switched = RunInTransaction(
      c, *conn,
      [&] {
        auto st = Switch(*conn, kSwitchFamily, "refresh_id", refresh.RefreshId, idCodeAccs, entry.Device, expiresAt,
                         caller.FamilyId);
        if (!st) return st;
        return Switch(*conn, kSwitchMedia, "session_token_hash", media.hash, idCodeAccs, entry.Device, expiresAt,
                      caller.FamilyId);
      },
      [&](const global::Error& e) {
        // Only a failing update gets here; begin and commit failures are answered inside
        // RunInTransaction and leave Description as it was.
        entry.Description = std::string(kUpdateFailed);
        response::ErrorQuery(c, {WithMessage(std::string(kUpdateFailed)), WithErrors({e})});
      });
  if (switched) AnswerLoggedIn(c, d, *tokens, media.token, entry);
}

}  // namespace

httpserver::Handler LoginAs(common::IProgram& program, std::string_view version) {
  return httpserver::Named("LoginAs", [d = ReadDeps(program, version)](httpserver::Context& c) {
    // The target's id is checked as a UUID; nothing to clean.
    auto p = BindPayload<models::LoginAsPayload>(c, d.validator, kWrongUserId, [](models::LoginAsPayload&) {});
    if (p) RunLoginAs(c, d, p->UserId);
  });
}

}  // namespace tarvik::api::auth
