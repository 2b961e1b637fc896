// Token refresh: the family moves on to a new refresh id in the database, the browser gets a new
// token pair and a renewed (or new) media session. Every refusal expires the session cookies.

#include <optional>

#include "internal/server/api/v2/auth/auth.h"
#include "internal/server/api/v2/auth/login_session.h"
#include "internal/server/dbpg/serializable.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/response/response.h"
#include "internal/server/services/auth/lookups.h"
#include "pkg/global/text.h"
#include "pkg/global/uuid.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::api::auth {
namespace {

// Yields a row only while the object has this class, its act is not 2 and a true op_bool row
// exists for it; otherwise the result is empty and RunRefresh refuses. The left join keeps a user
// without a messenger, and the limit leaves one row if several op_vl rows match.
constexpr std::string_view kUser =
    "select ob.name as fio, v.vl as messenger,"
    " pperson.is_in_admins_role(ob.id_obj) as is_admin, pperson.is_programmer(ob.id_obj) as is_programmer"
    " from object ob"
    " left join op_vl v on v.id_obj = ob.id_obj and v.id_prmt = 20012552"
    " where ob.id_obj::text = :user_id and ob.id_cls = 123531 and ob.act <> 2"
    " and exists (select 1 from op_bool b where b.id_obj = ob.id_obj and b.id_prmt = 13037094 and b.vl)"
    " limit 1";

// RunRefresh reads id_code_accs and family_id from the returned row and takes an empty result for
// a refusal.
constexpr std::string_view kRotate =
    "select * from ppers.rotate_refresh_token(:old_refresh_id, :new_refresh_id, :expires_at, cast(:device_info as jsonb))";

// The browser's media cookie still names a live session of this family.
constexpr std::string_view kMediaOfFamily =
    "select 1 from code_access_media where id_code_accs = :id_code_accs and family_id::text = :family_id"
    " and session_token_hash = :session_token_hash and not revoked limit 1";

// The stored token hash is left as it is, which is why KeepMediaSession can hand the browser its
// old cookie value again.
constexpr std::string_view kRenewMedia =
    "update code_access_media set expires_at = :expires_at, last_accessed_at = now(),"
    " device_info = cast(:device_info as jsonb)"
    " where id_code_accs = :id_code_accs and family_id::text = :family_id and not revoked";

// The general message of every refusal; the text of the step that failed travels beside it in the
// error texts.
constexpr std::string_view kNotAuthenticated = "Не аутентифицирован";

// The refresh's outcome: the new access token, or the text of the step that refused it.
struct Outcome {
  std::string accessToken;
  // Made before the transaction, so it stays the same however often the transaction body runs.
  std::string refreshToken;
  std::string mediaToken;
  // The handler tests whether this is set, not what it says, and uses the tokens only when it is
  // absent.
  std::optional<std::string> refusal;  // the database's own text may be empty
};

Outcome Refuse(std::string text) { return Outcome{{}, {}, {}, std::move(text)}; }

// The session cookie's media session: renewed when it is one of the family's, else a new one.
// Returns the refusal text, nothing on success.
std::optional<std::string> KeepMediaSession(httpserver::Context& c, dbpg::Conn& conn, const Deps& d, int64_t idCodeAccs,
                                            const std::string& familyId, const std::string& device, Outcome& out) {
  // The media session gets the refresh token's lifetime, so both run out at about the same time.
  std::string expiresAt = ExpiresAt(d.lifetimes.refresh);
  if (auto cookie = c.Cookie("media_session"); cookie && !cookie->empty()) {
    conn.Add(kMediaOfFamily);
    conn.SetParam("id_code_accs", idCodeAccs);
    conn.SetParam("family_id", familyId);
    // The table is searched by the SHA-256 of the cookie, since the row holds a hash and not the
    // token itself.
    conn.SetParam("session_token_hash", global::GetSHA256(*cookie));
    if (!conn.Exec(dbpg::QueryType::Select)) return "ошибка при выполнении запроса обновления медиа-сессии";
    // No match is not a refusal: a cookie of a revoked session or of another family falls through
    // to a new media session below.
    if (conn.Count > 0) {
      conn.Add(kRenewMedia);
      conn.SetParam("expires_at", expiresAt);
      conn.SetParam("device_info", device);
      conn.SetParam("id_code_accs", idCodeAccs);
      conn.SetParam("family_id", familyId);
      if (!conn.Exec(dbpg::QueryType::Update)) return "ошибка при выполнении запроса обновления медиа-сессии";
      out.mediaToken = *cookie;
      return std::nullopt;
    }
  }
  // The pair is split here: the hash goes into the database, the token goes only to the browser
  // through the outcome.
  MediaSession media = NewMediaSession();
  if (!InsertMedia(conn, idCodeAccs, familyId, media.hash, expiresAt, device)) {
    return "ошибка при выполнении запроса сохранения новой медиа-сессии";
  }
  out.mediaToken = std::move(media.token);
  return std::nullopt;
}

// Checks run from the cookie to the token, the refresh id's owner and the user's row, and each
// failure returns before the rotation starts. Only then are the new tokens built and the family
// moved on.
Outcome RunRefresh(httpserver::Context& c, const Deps& d) {
  models::ClientInfo info = middleware::RequestClientInfo(c);
  auto cookie = c.Cookie("refresh_token");
  if (!cookie) return Refuse("ошибка при получении куки refresh_token");
  models::RefreshTokenMeta old;
  if (!d.tukan.ParseToken(*cookie, old)) return Refuse("ошибка при парсировании токена");

  std::string databaseId = d.config.GetDatabaseId(c.Host());
  // The owner is looked up by refresh id, and both new tokens carry this id rather than the UserId
  // inside the old token.
  auto userId = services::auth::GetUserIdByRefreshId(c.StopToken(), databaseId, old.RefreshId);
  if (!userId) return Refuse("ошибка при получении идентификатора пользователя");

  auto opened = dbpg::NewConnection(c.StopToken(), databaseId);
  if (!opened) return Refuse("ошибка при подключении к базе данных");
  dbpg::Conn& conn = *opened;
  conn.Add(kUser);
  conn.SetParam("user_id", *userId);
  if (!conn.Exec(dbpg::QueryType::Select))
    return Refuse("ошибка при выполнении запроса получения имени пользователя и его роли");
  // A token that still parses is not enough: a user who no longer meets the conditions of kUser is
  // refused here.
  if (conn.Count == 0) return Refuse("ошибка при получении имени пользователя и его роли");
  models::AccessTokenMeta access;
  access.UserId = *userId;
  access.UserName = CellText(conn, "fio");
  access.UserMessenger = CellText(conn, "messenger");
  // The role and interface are read from the database at every refresh, so a changed role reaches
  // the next access token without a new login.
  bool isAdmin = conn.Vlb(1, "is_admin");
  access.UserRole = UserRole(isAdmin);
  access.UserInterface = UserInterface(isAdmin, conn.Vlb(1, "is_programmer"));
  access.Users = old.Users;
  access.DatabaseId = databaseId;

  Outcome out;
  // The new refresh id is generated once, outside the transaction body. A repeated run must store
  // the same id that the finished refreshToken already carries, or the browser would hold a token
  // the database does not know.
  models::RefreshTokenMeta next{global::NewUUID(), old.Users, *userId};
  auto refreshToken = CreateRefreshToken(d, next);
  if (!refreshToken) return Refuse("ошибка при создании refresh токена");
  out.refreshToken = std::move(*refreshToken);
  std::string device = models::DeviceDescription(info);

  // The rotation and the media session are stored together (a refusal leaves the family and its
  // media rows as they were), run again when a concurrent transaction touched the rows first.
  std::optional<std::string> refusal;
  // The body may run more than once and writes to out, access and refusal by reference, so each
  // run has to overwrite what the previous one left.
  auto failed = dbpg::RunSerializable(conn, [&]() -> global::Status {
    // Status has room for the error alone, so the text for the user leaves through the captured
    // variable while the original error goes back to RunSerializable.
    auto refuse = [&](std::string text, global::Error e) {
      refusal = std::move(text);
      return e;
    };
    // Drops the text of an earlier attempt, which would otherwise be reported for a later failure
    // of another kind.
    refusal.reset();
    conn.Add(kRotate);
    conn.SetParam("old_refresh_id", old.RefreshId);
    conn.SetParam("new_refresh_id", next.RefreshId);
    conn.SetParam("expires_at", ExpiresAt(d.lifetimes.refresh));
    conn.SetParam("device_info", device);
    if (auto st = conn.Exec(dbpg::QueryType::Select); !st) {
      // Db() gives null when the error carries no database details. P0002 is PL/pgSQL's
      // no_data_found, and only its message is passed on to the user.
      const global::DbError* db = st.error().Db();
      // The database's word for the user; without one the general text.
      if (db && db->sqlstate == "P0002" && !db->message.empty()) return refuse(db->message, st.error());
      return refuse("ошибка при выполнении запроса сохранения refresh токена", st.error());
    }
    if (conn.Count == 0) return refuse("ошибка при сохранении refresh токена", global::Error("no family rotated"));
    int64_t idCodeAccs = conn.Vli64(1, "id_code_accs");
    // The family is known only from the rotated row, and the access token must carry it because
    // Logout revokes by it. That is why the token is created inside the transaction.
    access.FamilyId = conn.Vls(1, "family_id");

    auto accessToken = CreateAccessToken(d, access);
    if (!accessToken) return refuse("ошибка при создании access токена", accessToken.error());
    out.accessToken = std::move(*accessToken);

    if (auto text = KeepMediaSession(c, conn, d, idCodeAccs, access.FamilyId, device, out)) {
      // Prefers the connection's own error and falls back to one made from the text when the
      // connection recorded none.
      return refuse(*text, conn.Err.value_or(global::Error(*text)));
    }
    return {};
  });
  // An empty result means the transaction is committed, and only then do the new tokens leave this
  // function.
  if (!failed) return out;
  switch (failed->step) {
    case dbpg::TxStep::Begin: return Refuse("ошибка при начале транзакции");
    // The error's own message serves when the body failed without setting a refusal text.
    case dbpg::TxStep::Body: return Refuse(refusal.value_or(failed->error.Message()));
    case dbpg::TxStep::Commit: break;
  }
  return Refuse("ошибка при фиксации транзакции");
}

}  // namespace

httpserver::Handler Refresh(common::IProgram& program, std::string_view version) {
  return httpserver::Named("Refresh", [d = ReadDeps(program, version)](httpserver::Context& c) {
    Outcome out = RunRefresh(c, d);
    if (out.refusal) {
      ClearSessionCookies(c, d);
      response::Abort(c, {response::WithStatus(401), response::WithCode(response::ResponseCode::CodeErrorUnauthorized),
                          response::WithMessage(std::string(kNotAuthenticated)),
                          response::WithErrorTexts({std::move(*out.refusal)})});
      return;
    }
    // The refresh and media tokens travel as cookies, while the access token is returned in the
    // JSON body.
    SetSessionCookies(c, d, out.refreshToken, out.mediaToken);
    response::Default(c, boost::json::value(boost::json::object{{"accessToken", out.accessToken}}));
  });
}

}  // namespace tarvik::api::auth
