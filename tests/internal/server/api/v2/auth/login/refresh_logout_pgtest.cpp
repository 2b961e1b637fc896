// Refresh rotates the family's refresh id and renews the media session; logout revokes the
// family; refusals expire the cookies.
#include <gtest/gtest.h>

#include "internal/server/models/token_meta.h"
#include "internal/server/services/auth/lookups.h"
#include "pkg/tukan/tukan.h"
#include "tests/internal/server/api/v2/auth/login/auth_routes.h"

namespace tarvik::testing {
namespace {

// The helpers let a test carry the cookies of one reply into the next request, as a browser would,
// and read the family's state from the database.
class RefreshLogout : public AuthRoutes {
protected:
  // Refresh is driven by cookies alone; no bearer token is sent.
  Reply Refresh(const std::string& cookies, const std::string& version = "v2") {
    return Send({"GET", "/api/" + version + "/auth/refresh", "", "", cookies});
  }
  Reply Logout(const std::string& bearer, const std::string& cookies = "") {
    return Send({"GET", "/api/v2/auth/logout", "", bearer, cookies});
  }
  static std::string Cookies(const Reply& r) {
    return "refresh_token=" + r.CookieValue("refresh_token") + "; media_session=" + r.CookieValue("media_session");
  }
  // A token that does not parse marks the test failed, but the id is still returned, as
  // ASSERT_TRUE cannot be used in a function with a result.
  std::string FamilyOf(const Reply& r) {
    models::AccessTokenMeta m;
    EXPECT_TRUE(program_->Tukan().ParseToken(r.AccessToken(), m));
    return m.FamilyId;
  }
  // family revoked, media rows revoked / all
  std::string Revoked(const std::string& familyId) {
    // After a single login this reads "false 0/1": the family is live and none of its one media
    // row is revoked. After a logout it reads "true 1/1".
    return db_->Scalar(
        "select t.revoked::text || ' ' || (select count(*) filter (where m.revoked) || '/' || count(*)"
        " from code_access_media m where m.family_id = t.family_id)"
        " from code_access_token t where t.family_id = $1::uuid",
        {familyId});
  }
  static void ExpectCookiesExpired(const Reply& r) {
    // A browser drops a cookie only when name and path both match, so the refresh cookie has to be
    // expired under the paths of both API versions, whichever of them set it.
    for (auto [name, path] : {std::pair{"refresh_token", "/api/v2/auth/"}, std::pair{"refresh_token", "/api/v3/auth/"},
                              std::pair{"media_session", "/"}, std::pair{"zarvo_session_id", "/"}}) {
      EXPECT_EQ(r.CookieLine(name, path),
                std::string(name) + "=; Path=" + path + "; Max-Age=0; HttpOnly; SameSite=Strict")
          << name << " " << path;
    }
  }
};

TEST_F(RefreshLogout, RefreshRotatesAndTheOldCookieIsRefused) {
  Employee e = MakeEmployee("Обновляев", false, "tg-1");
  Reply login = PasswordLogin(e);
  std::string family = FamilyOf(login);
  models::RefreshTokenMeta first;
  ASSERT_TRUE(program_->Tukan().ParseToken(login.CookieValue("refresh_token"), first));
  // Shortens the media session to one hour, so the later check for more than 167 hours can only
  // pass if the refresh extended it.
  db_->Exec("update code_access_media set expires_at = now() + interval '1 hour' where family_id = $1::uuid", {family});

  Reply r = Refresh(Cookies(login));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Code(), 0);
  models::AccessTokenMeta access;
  ASSERT_TRUE(program_->Tukan().ParseToken(r.AccessToken(), access));
  EXPECT_EQ(access.FamilyId, family);
  EXPECT_EQ(access.UserId, e.id);
  EXPECT_EQ(access.UserMessenger, "tg-1");
  models::RefreshTokenMeta second;
  ASSERT_TRUE(program_->Tukan().ParseToken(r.CookieValue("refresh_token"), second));
  // The refresh token is replaced on each of these refreshes, while the media session keeps its
  // value and only gets a later expiry.
  EXPECT_NE(second.RefreshId, first.RefreshId);
  EXPECT_EQ(r.CookieLine("refresh_token"), "refresh_token=" + r.CookieValue("refresh_token") +
                                               "; Path=/api/v2/auth/; Max-Age=604800; HttpOnly; SameSite=Strict");
  EXPECT_EQ(r.CookieValue("media_session"), login.CookieValue("media_session"));

  EXPECT_EQ(db_->Scalar("select refresh_id::text from code_access_token where family_id = $1::uuid", {family}),
            second.RefreshId);
  // Both ids go to the database function in one call, so it can compare the old one with the
  // stored one before replacing it.
  auto calls = db_->Query(
      "select args->>'old', args->>'new', args->'info'->>'ip' from test_calls"
      " where fn = 'ppers.rotate_refresh_token'");
  EXPECT_EQ(calls, (std::vector<Row>{{first.RefreshId, second.RefreshId, "10.1.2.3"}}));
  // The bound is 167 hours and not the full 168, which leaves room for the time since the refresh.
  EXPECT_EQ(db_->Scalar("select (expires_at > now() + interval '167 hours' and last_accessed_at is not null)::text"
                        " from code_access_media where family_id = $1::uuid",
                        {family}),
            "true");

  // The refresh token just used is no longer accepted.
  Reply again = Refresh(Cookies(login));
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.Code(), 4003);
  EXPECT_EQ(again.Msg(), "Не аутентифицирован");
  EXPECT_EQ(again.Errors(), std::vector<std::string>{"ошибка при получении идентификатора пользователя"});
  ExpectCookiesExpired(again);
  // The refused attempt leaves the current id alone, so whoever holds the newer cookie stays
  // logged in.
  EXPECT_EQ(db_->Scalar("select refresh_id::text from code_access_token where family_id = $1::uuid", {family}),
            second.RefreshId);
}

TEST_F(RefreshLogout, RefreshRefusalsAndMediaSessions) {
  Reply none = Refresh("");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.Errors(), std::vector<std::string>{"ошибка при получении куки refresh_token"});
  ExpectCookiesExpired(none);
  // A missing cookie and an unreadable one are both refused, with different errors.
  Reply broken = Refresh("refresh_token=abc");
  EXPECT_EQ(broken.Errors(), std::vector<std::string>{"ошибка при парсировании токена"});

  // Without its media cookie (or with one that is not the family's) the browser gets a new one.
  Employee e = MakeEmployee("Медиев");
  Reply login = PasswordLogin(e);
  std::string family = FamilyOf(login);
  // The token was issued by v2 and is used on v3: either version accepts it, and the new cookie
  // gets the path of the route that was called.
  Reply r = Refresh("refresh_token=" + login.CookieValue("refresh_token"), "v3");
  ASSERT_EQ(r.Code(), 0) << r.body;
  std::string media = r.CookieValue("media_session");
  EXPECT_EQ(media.size(), 32u);
  EXPECT_NE(media, login.CookieValue("media_session"));
  EXPECT_NE(r.CookieLine("refresh_token", "/api/v3/auth/"), "");
  // The row of the earlier media session stays, and the new one is added beside it.
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_media where family_id = $1::uuid", {family}), "2");
  EXPECT_EQ(*services::auth::GetUserIdByMediaSession({}, "main", media), e.id);

  // Takes the refresh cookie of the last reply, because the one from the login was replaced by the
  // refresh above.
  Reply stale = Refresh("refresh_token=" + r.CookieValue("refresh_token") + "; media_session=stale-value");
  ASSERT_EQ(stale.Code(), 0);
  // An unknown media value is not adopted; the browser gets a fresh one and the family a third
  // row.
  EXPECT_NE(stale.CookieValue("media_session"), "stale-value");
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_media where family_id = $1::uuid", {family}), "3");

  // An employee who left is refused.
  db_->Exec("update op_bool set vl = false where id_obj = $1::uuid", {e.id});
  // The refresh cookie is the current one here, so the refusal is due to the employee alone,
  // though the error is the same as for a superseded token.
  Reply gone = Refresh(Cookies(stale));
  EXPECT_EQ(gone.Errors(), std::vector<std::string>{"ошибка при получении идентификатора пользователя"});
}

TEST_F(RefreshLogout, SwitchedSessionKeepsItsListAcrossRefreshes) {
  Employee admin = MakeEmployee("Главный", true);
  Employee user = MakeEmployee("Подчинённый");
  Reply login = PasswordLogin(admin);
  Reply as = Send({"POST", "/api/v2/auth/login-as", R"({"userId":")" + user.id + R"("})", login.AccessToken()});
  ASSERT_EQ(as.Code(), 0);
  // The request has no access token to copy the list from, so the administrator's entry has to
  // survive by way of the refresh. Without it the user could not switch back.
  Reply r = Refresh(Cookies(as));
  ASSERT_EQ(r.Code(), 0) << r.body;
  models::AccessTokenMeta access;
  ASSERT_TRUE(program_->Tukan().ParseToken(r.AccessToken(), access));
  EXPECT_EQ(access.UserId, user.id);
  ASSERT_EQ(access.Users.size(), 1u);
  EXPECT_EQ(access.Users[0].Id, admin.id);
}

TEST_F(RefreshLogout, LogoutRevokesTheFamilyAndJournals) {
  Employee e = MakeEmployee("Уходящий");
  // Two logins of the same employee, to show that a logout ends just the family of the token it
  // was given.
  Reply one = PasswordLogin(e);
  Reply two = PasswordLogin(e);
  Reply r = Logout(one.AccessToken());
  EXPECT_EQ(r.Code(), 0);
  EXPECT_EQ(r.body.as_object().at("result"), "ok");
  ExpectCookiesExpired(r);
  EXPECT_EQ(Revoked(FamilyOf(one)), "true 1/1");
  EXPECT_EQ(Revoked(FamilyOf(two)), "false 0/1");
  // The media session ends together with the family, so its cookie stops finding the employee at
  // once.
  EXPECT_FALSE(services::auth::GetUserIdByMediaSession({}, "main", one.CookieValue("media_session")));
  EXPECT_EQ(Refresh(Cookies(one)).Errors(),
            std::vector<std::string>{"ошибка при получении идентификатора пользователя"});
  EXPECT_EQ(Refresh(Cookies(two)).Code(), 0);

  // The access token still parses after its family was revoked, so a repeated logout succeeds
  // again and adds the second journal row.
  EXPECT_EQ(Logout(one.AccessToken()).Code(), 0);
  auto journal = db_->Query(
      "select description, successful::text, host(ip_address) from pjournal.user_activity_history"
      " where action = 'Деаутентификация' and id_pers = $1::uuid order by id",
      {e.id});
  EXPECT_EQ(journal, (std::vector<Row>{{"Успешно", "true", "10.1.2.3"}, {"Успешно", "true", "10.1.2.3"}}));
}

TEST_F(RefreshLogout, LogoutWithoutAValidTokenRevokesNothing) {
  Employee e = MakeEmployee("Безтокенов");
  Reply login = PasswordLogin(e);
  // Taken as a count before and after, because without a valid token there is no employee to
  // search the journal by.
  std::string before =
      db_->Scalar("select count(*) from pjournal.user_activity_history where action = 'Деаутентификация'");
  // With no token and with a broken one the caller still gets "ok" and expired cookies, so a
  // browser can always clear its state.
  for (const std::string& bearer : {std::string(), std::string("broken.token.value")}) {
    Reply r = Logout(bearer);
    EXPECT_EQ(r.Code(), 0);
    EXPECT_EQ(r.body.as_object().at("result"), "ok");
    ExpectCookiesExpired(r);
  }
  EXPECT_EQ(Revoked(FamilyOf(login)), "false 0/1");
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.user_activity_history where action = 'Деаутентификация'"),
            before);
}

TEST_F(RefreshLogout, LogoutWithAnExpiredAccessTokenEndsTheRefreshCookiesFamily) {
  Employee e = MakeEmployee("Просроченный");
  Reply login = PasswordLogin(e);
  std::string family = FamilyOf(login);
  models::AccessTokenMeta access;
  ASSERT_TRUE(program_->Tukan().ParseToken(login.AccessToken(), access));
  // Signs with the same test keys but a clock one hour back. A token living 15 minutes therefore
  // ran out 45 minutes ago, and its expiry is the one thing wrong with it.
  auto past = tukan::NewTukan(TestPrivateKeyPem(), TestPublicKeyPem(),
                              [] { return std::chrono::system_clock::now() - std::chrono::hours(1); });
  ASSERT_TRUE(past);
  auto expired = past->CreateToken(models::ToJsonValue(access), std::chrono::minutes(15));
  ASSERT_TRUE(expired);

  // Only a stale refresh token: nothing to end.
  Reply r = Logout(*expired, "refresh_token=not-a-token");
  EXPECT_EQ(r.Code(), 0);
  EXPECT_EQ(Revoked(family), "false 0/1");

  // With the access token expired, the family is taken from the refresh cookie, so a user who
  // comes back late can still log out.
  r = Logout(*expired, "refresh_token=" + login.CookieValue("refresh_token"));
  EXPECT_EQ(r.Code(), 0);
  EXPECT_EQ(r.body.as_object().at("result"), "ok");
  ExpectCookiesExpired(r);
  EXPECT_EQ(Revoked(family), "true 1/1");
  // The employee is known from the refresh token, so this logout is journalled like any other.
  EXPECT_EQ(db_->Scalar("select description from pjournal.user_activity_history where action = 'Деаутентификация'"
                        " and id_pers = $1::uuid",
                        {e.id}),
            "Успешно");
}

TEST_F(RefreshLogout, AFailedRotationChangesNothing) {
  Employee e = MakeEmployee("Ротаций");
  Reply login = PasswordLogin(e);
  std::string family = FamilyOf(login);
  std::string refreshId =
      db_->Scalar("select refresh_id::text from code_access_token where family_id = $1::uuid", {family});
  struct Case {
    const char* sqlstate;
    const char* message;
    const char* want;
  };
  // The database's own message reaches the caller only for P0002 with a text. Another state, or
  // P0002 with an empty message, gives the general error.
  for (const Case& c : {Case{"P0002", "Сессия истекла", "Сессия истекла"},
                        Case{"P0001", "что-то другое", "ошибка при выполнении запроса сохранения refresh токена"},
                        Case{"P0002", "", "ошибка при выполнении запроса сохранения refresh токена"}}) {
    db_->ScriptRaise("ppers.rotate_refresh_token", c.message, c.sqlstate);
    // The same cookie serves all three rounds, as no rotation succeeds. It is sent without a media
    // cookie, so a refresh that went through would have added a media row.
    Reply r = Refresh("refresh_token=" + login.CookieValue("refresh_token"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.Errors(), std::vector<std::string>{c.want});
    ExpectCookiesExpired(r);
  }
  db_->ClearScripts();
  EXPECT_EQ(db_->Scalar("select refresh_id::text from code_access_token where family_id = $1::uuid", {family}),
            refreshId);
  // Still the one row from the login: no media session is created when the rotation fails.
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_media where family_id = $1::uuid", {family}), "1");
}

TEST_F(RefreshLogout, MaintenanceStopsRefreshAndLogoutBeforeTheyAct) {
  Employee e = MakeEmployee("Ждущий");
  Reply login = PasswordLogin(e);
  common::MaintState running;
  running.running = true;
  // Set only after the login, which would itself be refused during maintenance.
  program_->maint = running;
  Reply r = Refresh(Cookies(login));
  EXPECT_EQ(r.Code(), 4007);
  // The cookies are not expired here, unlike after other refusals, so the session can go on once
  // maintenance is over.
  EXPECT_TRUE(r.setCookies.empty());
  Reply out = Logout(login.AccessToken());
  EXPECT_EQ(out.Code(), 4007);
  EXPECT_TRUE(out.setCookies.empty());
  // The logout was stopped before it reached the family, which is still live.
  EXPECT_EQ(Revoked(FamilyOf(login)), "false 0/1");
}

}  // namespace
}  // namespace tarvik::testing
