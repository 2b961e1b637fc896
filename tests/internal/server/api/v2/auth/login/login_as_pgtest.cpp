// Login-as: an administrator takes over a user inside the same family and goes back; a switched
// session may switch to nobody else; a non-administrator may not switch at all.
#include <gtest/gtest.h>

#include "internal/server/models/token_meta.h"
#include "internal/server/services/auth/lookups.h"
#include "pkg/tukan/tukan.h"
#include "tests/internal/server/api/v2/auth/login/auth_routes.h"

namespace tarvik::testing {
namespace {

// Each helper goes through the router or straight to the database, so the tests compare what the
// caller is told with what the rows say.
class LoginAs : public AuthRoutes {
protected:
  // Only the bearer token is sent, no cookies, so the switch has to work from the access token
  // alone. The id is spliced into the JSON unescaped, so it must not contain quotes or
  // backslashes.
  Reply SwitchTo(const std::string& bearer, const std::string& userId) {
    return Send({"POST", "/api/v2/auth/login-as", R"({"userId":")" + userId + R"("})", bearer});
  }
  // ASSERT_TRUE needs a void function, so a token that fails to parse marks the test failed here
  // but the caller still gets m back.
  models::AccessTokenMeta Decode(const Reply& r) {
    models::AccessTokenMeta m;
    EXPECT_TRUE(program_->Tukan().ParseToken(r.AccessToken(), m));
    return m;
  }
  // action, description, subject, extra's target, counted
  std::vector<Row> Journal(const std::string& subject) {
    // The filter on the action keeps the journal rows of the password login out of the result.
    // Ordering by id makes back() the newest row, and '-' stands for a row without a target.
    return db_->Query(
        "select description, successful::text, coalesce(extra->>'Объект аутентификации', '-')"
        " from pjournal.user_activity_history where action = 'Внутренняя аутентификация'"
        " and id_pers = $1::uuid order by id",
        {subject});
  }
  // The owner is reached through the code_access row the family points to, so this shows whether a
  // switch really moved the family and did not just issue new tokens.
  std::string Owner(const std::string& familyId) {
    return db_->Scalar(
        "select ca.id_obj_pers::text from code_access_token t join code_access ca using (id_code_accs)"
        " where t.family_id = $1::uuid",
        {familyId});
  }
};

TEST_F(LoginAs, AdministratorSwitchesToAUserAndBack) {
  Employee admin = MakeEmployee("Администратор", true, "tg-admin");
  Employee user = MakeEmployee("Пользователь", false, "tg-user");
  Employee third = MakeEmployee("Третий");
  Reply login = PasswordLogin(admin);
  models::AccessTokenMeta start = Decode(login);
  // Kept from before the switch, to show later that the old cookie value no longer finds a user.
  std::string oldMedia = login.CookieValue("media_session");

  Reply as = SwitchTo(login.AccessToken(), user.id);
  ASSERT_EQ(as.Code(), 0) << as.Msg();
  models::AccessTokenMeta switched = Decode(as);
  // A switch stays in the family it started from; only the user in it changes.
  EXPECT_EQ(switched.FamilyId, start.FamilyId);
  EXPECT_EQ(switched.UserId, user.id);
  EXPECT_EQ(switched.UserName, "Пользователь");
  EXPECT_EQ(switched.UserRole, "user");
  EXPECT_EQ(switched.UserMessenger, "tg-user");
  // The administrator who switched is remembered in the token's list, and this entry is what
  // permits the way back.
  ASSERT_EQ(switched.Users.size(), 1u);
  EXPECT_EQ(switched.Users[0].Id, admin.id);
  EXPECT_EQ(switched.Users[0].Name, "Администратор");
  EXPECT_EQ(switched.Users[0].Role, "admin");
  EXPECT_EQ(switched.Users[0].Messenger, "tg-admin");
  models::RefreshTokenMeta refresh;
  ASSERT_TRUE(program_->Tukan().ParseToken(as.CookieValue("refresh_token"), refresh));
  EXPECT_EQ(refresh.Users.size(), 1u);
  // The id in the new cookie has to be the stored one, since a refresh with a superseded id is
  // refused.
  EXPECT_EQ(db_->Scalar("select refresh_id::text from code_access_token where family_id = $1::uuid", {start.FamilyId}),
            refresh.RefreshId);

  // The family is the user's now, and only the new media session finds anybody.
  EXPECT_EQ(Owner(start.FamilyId), user.id);
  EXPECT_FALSE(services::auth::GetUserIdByMediaSession({}, "main", oldMedia));
  EXPECT_EQ(*services::auth::GetUserIdByMediaSession({}, "main", as.CookieValue("media_session")), user.id);
  // The switch is journalled under the administrator who asked for it, with the user taken over as
  // the target.
  EXPECT_EQ(Journal(admin.id), (std::vector<Row>{{"Успешно", "true", user.id}}));

  // From the switched session nobody else: refused and counted under the family's user.
  Reply elsewhere = SwitchTo(as.AccessToken(), third.id);
  EXPECT_EQ(elsewhere.Code(), 4000);
  EXPECT_EQ(elsewhere.Msg(), "Переключаться на данного пользователя запрещено");
  EXPECT_EQ(Owner(start.FamilyId), user.id);
  EXPECT_EQ(Journal(user.id),
            (std::vector<Row>{{"Попытка переключиться на пользователя, отсутствующего в списке", "false", third.id}}));
  // The credential counted here is the user's id, not a login name as after a wrong password.
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist where credential = $1", {user.id}), "1");

  // Back to the listed administrator: no administrator check, and the list is empty again.
  Reply back = SwitchTo(as.AccessToken(), admin.id);
  ASSERT_EQ(back.Code(), 0) << back.Msg();
  models::AccessTokenMeta home = Decode(back);
  EXPECT_EQ(home.UserId, admin.id);
  EXPECT_TRUE(home.Users.empty());
  EXPECT_EQ(home.FamilyId, start.FamilyId);
  EXPECT_EQ(Owner(start.FamilyId), admin.id);
}

TEST_F(LoginAs, NonAdministratorMayNotSwitch) {
  Employee plain = MakeEmployee("Обычный");
  Employee other = MakeEmployee("Другой");
  Reply login = PasswordLogin(plain);
  Reply r = SwitchTo(login.AccessToken(), other.id);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Необходимо быть администратором");
  // No cookies are set, so the caller's own session in the browser stays as it was.
  EXPECT_TRUE(r.setCookies.empty());
  EXPECT_EQ(Journal(plain.id),
            (std::vector<Row>{{"Нет соответствующих прав для данного действия", "false", other.id}}));
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist where credential = $1", {plain.id}), "1");
}

TEST_F(LoginAs, RefusalsOfTheCallerAndTheTarget) {
  Employee admin = MakeEmployee("Админ", true);
  Reply login = PasswordLogin(admin);
  std::string target = MakeEmployee("Цель").id;

  // No bearer token: 401 without errors, journalled with an empty subject.
  std::string before =
      db_->Scalar("select count(*) from pjournal.user_activity_history where id_pers is null and credential is null");
  Reply none = SwitchTo("", target);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.Msg(), "Не авторизован");
  EXPECT_TRUE(none.Errors().empty());
  EXPECT_EQ(
      db_->Scalar("select count(*) from pjournal.user_activity_history where id_pers is null and credential is null"),
      std::to_string(std::stoi(before) + 1));

  Reply broken = SwitchTo("not.a.token", target);
  EXPECT_EQ(broken.status, 401);
  EXPECT_EQ(broken.Errors().size(), 1u);

  // A family that was logged out has no owner.
  Reply other = PasswordLogin(admin);
  // Only the row changes. The access token itself still parses, so the refusal comes from looking
  // up the family's owner.
  db_->Exec("update code_access_token set revoked = true where family_id = $1::uuid", {Decode(other).FamilyId});
  Reply revoked = SwitchTo(other.AccessToken(), target);
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(revoked.Errors(), std::vector<std::string>{"пользователь не найден"});

  // A target that is no active employee.
  Reply ghost = SwitchTo(login.AccessToken(), "123e4567-e89b-42d3-a456-426614174000");
  EXPECT_EQ(ghost.Code(), 4002);
  EXPECT_EQ(ghost.Msg(), "Не авторизован");
  EXPECT_EQ(Journal(admin.id).back()[0], "Ошибка получения данных пользователя");
  EXPECT_EQ(Owner(Decode(login).FamilyId), admin.id);
}

}  // namespace
}  // namespace tarvik::testing
