// Password and card logins through the route tables: the answer, the cookies, the family and
// media rows, the journal, the block list, and bodies that never reach the database.
#include <gtest/gtest.h>

#include "internal/server/models/token_meta.h"
#include "pkg/global/json.h"
#include "pkg/tukan/base64url.h"
#include "pkg/tukan/tukan.h"
#include "tests/internal/server/api/v2/auth/login/auth_routes.h"

namespace tarvik::testing {
namespace {

using Login = AuthRoutes;

// Rows are found by employee id when one was recorded and by credential otherwise, so a failed
// login is looked up by login or card code and a successful one by id. Tests index the columns: 0
// id, 1 credential, 2 action, 3 description, 4 successful, 5 address, 6 address from the device
// data.
constexpr const char* kJournal =
    "select coalesce(id_pers::text, '-'), coalesce(credential, '-'), action, description, successful::text,"
    " host(ip_address), device->>'ip' from pjournal.user_activity_history where coalesce(id_pers::text, credential) = $1"
    " order by id";

// Follows one successful login from the answer through both cookies to the rows behind them, so a
// mismatch between a token and its stored state shows up here.
TEST_F(Login, PasswordLoginOpensAFamilyWithCookiesAndJournal) {
  Employee e = MakeEmployee("Иванов Иван", true, "tg-42");
  Reply r = PasswordLogin(e);
  ASSERT_EQ(r.status, 200) << r.Msg();
  EXPECT_EQ(r.Code(), 0);

  models::AccessTokenMeta access;
  ASSERT_TRUE(program_->Tukan().ParseToken(r.AccessToken(), access));
  EXPECT_EQ(access.UserId, e.id);
  EXPECT_EQ(access.DatabaseId, "main");
  EXPECT_EQ(access.UserName, "Иванов Иван");
  EXPECT_EQ(access.UserRole, "admin");
  EXPECT_EQ(access.UserInterface, "admin");
  EXPECT_EQ(access.UserMessenger, "tg-42");
  EXPECT_TRUE(access.Users.empty());

  std::string refreshCookie = r.CookieValue("refresh_token");
  std::string media = r.CookieValue("media_session");
  // The whole line is compared, so an extra attribute fails too; Secure is absent because the
  // request came over plain HTTP. Max-Age is 7 days: 7 * 24 * 3600 = 604800.
  EXPECT_EQ(r.CookieLine("refresh_token"),
            "refresh_token=" + refreshCookie + "; Path=/api/v2/auth/; Max-Age=604800; HttpOnly; SameSite=Strict");
  // The media cookie is valid for the whole site, while the refresh cookie goes only to the auth
  // routes.
  EXPECT_EQ(r.CookieLine("media_session"),
            "media_session=" + media + "; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict");
  EXPECT_EQ(media.size(), 32u);
  models::RefreshTokenMeta refresh;
  ASSERT_TRUE(program_->Tukan().ParseToken(refreshCookie, refresh));
  EXPECT_EQ(refresh.UserId, e.id);

  // The stored expiry may differ from now plus 168 hours by less than 60 seconds, which allows for
  // the time between the login and this query. 168 hours is the same 7 days as the cookie's
  // Max-Age.
  auto families = db_->Query(
      "select t.refresh_id::text, t.revoked::text, t.info->>'ip', t.info->>'browser',"
      " (abs(extract(epoch from t.expires_at - now() - interval '168 hours')) < 60)::text"
      " from code_access_token t join code_access ca using (id_code_accs)"
      " where ca.id_obj_pers = $1::uuid and t.family_id = $2::uuid",
      {e.id, access.FamilyId});
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0], (Row{refresh.RefreshId, "false", "10.1.2.3", "Chrome v120.0.0.0", "true"}));
  auto medias = db_->Query(
      "select session_token_hash, revoked::text, device_info->>'ip' from code_access_media where family_id = $1::uuid",
      {access.FamilyId});
  ASSERT_EQ(medias.size(), 1u);
  // The table keeps the SHA-256 of the media session, while the cookie carries the value itself.
  EXPECT_EQ(medias[0], (Row{Sha(media), "false", "10.1.2.3"}));

  // The recorded arguments are compared as text, so key order and spacing matter.
  EXPECT_EQ(db_->Calls("ppers.auth_by_login"),
            std::vector<std::string>{R"({"login": ")" + e.login + R"(", "passhash": ")" + e.hash + R"("})"});
  auto journal = db_->Query(kJournal, {e.id});
  ASSERT_EQ(journal.size(), 1u);
  // On success the employee id is recorded and the credential column stays empty.
  EXPECT_EQ(journal[0], (Row{e.id, "-", "Аутентификация", "Успешно", "true", "10.1.2.3", "10.1.2.3"}));
}

TEST_F(Login, TwoLoginsAreTwoFamiliesAndVersion3CookiePath) {
  Employee e = MakeEmployee("Петров");
  Reply a = PasswordLogin(e);
  Reply b = PasswordLogin(e, "v3");
  ASSERT_EQ(a.Code(), 0);
  ASSERT_EQ(b.Code(), 0);
  // The refresh cookie's path follows the version of the route that set it, so the browser returns
  // it to that version's auth routes.
  EXPECT_NE(b.CookieLine("refresh_token", "/api/v3/auth/"), "");
  EXPECT_NE(a.CookieValue("media_session"), b.CookieValue("media_session"));
  // A second login leaves the first family in place, so one employee can be logged in from several
  // browsers.
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_token t join code_access ca using (id_code_accs)"
                        " where ca.id_obj_pers = $1::uuid",
                        {e.id}),
            "2");
  models::AccessTokenMeta access;
  ASSERT_TRUE(program_->Tukan().ParseToken(b.AccessToken(), access));
  EXPECT_EQ(access.UserRole, "user");
}

TEST_F(Login, LifetimesComeFromTheConfigurationWithFallbacks) {
  Employee e = MakeEmployee("Сидоров");
  // 90 minutes are 90 * 60 = 5400 seconds. Mount() has to come after the change, because the
  // routes keep the lifetimes they were built with.
  config_->Opts().JWT.RefreshTokenTTL = "90m";
  Mount();
  Reply r = PasswordLogin(e);
  EXPECT_NE(r.CookieLine("refresh_token").find("; Max-Age=5400;"), std::string::npos) << r.CookieLine("refresh_token");
  EXPECT_NE(r.CookieLine("media_session").find("; Max-Age=5400;"), std::string::npos);

  // Neither value is a duration, so the login falls back to 7 days for the refresh token and 15
  // minutes for the access token and does not fail.
  config_->Opts().JWT.RefreshTokenTTL = "a week";
  config_->Opts().JWT.AccessTokenTTL = "soon";
  Mount();
  r = PasswordLogin(e);
  EXPECT_NE(r.CookieLine("refresh_token").find("; Max-Age=604800;"), std::string::npos);
  // The claims are the part between the two dots. In "aaa.bbbb.cc" dot is 3 and the second dot is
  // at 8, so 8 - 3 - 1 = 4 characters are taken from position 4.
  std::string token = r.AccessToken();
  size_t dot = token.find('.');
  auto claims = tukan::Base64UrlDecode(token.substr(dot + 1, token.find('.', dot + 1) - dot - 1));
  ASSERT_TRUE(claims);
  auto parsed = global::ParseJson(*claims);
  ASSERT_TRUE(parsed);
  // The lifetime is taken as the difference of the two claims, so the time of the test run plays
  // no part: 15 * 60 = 900 seconds.
  EXPECT_EQ(parsed->at("exp").as_int64() - parsed->at("iat").as_int64(), 15 * 60);
}

TEST_F(Login, CookiesAreSecureOnlyOverHttps) {
  Employee e = MakeEmployee("Козлов");
  std::string body = R"({"login":")" + e.login + R"(","hash":")" + e.hash + R"("})";
  // The address repeats the default only to reach the last argument, which marks the request as
  // HTTPS.
  Reply tls = Send({"POST", "/api/v2/auth/login", body, "", "", "10.1.2.3", true});
  EXPECT_NE(tls.CookieLine("refresh_token").find("; Secure"), std::string::npos);
  EXPECT_NE(tls.CookieLine("media_session").find("; Secure"), std::string::npos);

  Reply plain = Send({"POST", "/api/v2/auth/login", body});
  EXPECT_EQ(plain.CookieLine("refresh_token").find("; Secure"), std::string::npos);
}

TEST_F(Login, WrongPasswordIsCountedAndABlockedPairIsRefused) {
  Employee e = MakeEmployee("Орлов");
  Employee wrong = e;
  // A real SHA-256 passes the check of the body, so the refusal comes from the credential check
  // and is counted.
  wrong.hash = Sha("not the password");
  // Both attempts land on the same row for address and credential, so its counter equals the
  // attempt number.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Reply r = PasswordLogin(wrong);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.Code(), 4003);
    EXPECT_EQ(r.Msg(), "Неправильное имя пользователя или пароль");
    // The answer does not tell whether the login or the password was wrong, and it carries no
    // further errors.
    EXPECT_TRUE(r.Errors().empty());
    EXPECT_TRUE(r.setCookies.empty());
    EXPECT_EQ(
        db_->Scalar("select cnt_attempt from pjournal.ip_blocklist where ip_address = '10.1.2.3' and credential = $1",
                    {e.login}),
        std::to_string(attempt));
  }
  // No employee was identified, so these rows are found by the login in the credential column.
  auto journal = db_->Query(kJournal, {e.login});
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], (Row{"-", e.login, "Аутентификация", "Неверные данные", "false", "10.1.2.3", "10.1.2.3"}));
  // A failed login leaves no family behind.
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_token t join code_access ca using (id_code_accs)"
                        " where ca.id_obj_pers = $1::uuid",
                        {e.id}),
            "0");

  // The database has blocked the pair: even the right password is refused, and not counted again.
  db_->Exec(
      "update pjournal.ip_blocklist set block = true, dt_mark_end = now() + interval '4 minutes 37.6 seconds'"
      " where credential = $1",
      {e.login});
  // Forgets the two calls made by the wrong passwords, so the list below shows only what the
  // blocked login does.
  db_->ClearCalls();
  Reply blocked = PasswordLogin(e);
  EXPECT_EQ(blocked.status, 200);
  EXPECT_EQ(blocked.Code(), 4000);
  EXPECT_EQ(blocked.Msg(), "Ошибка проверки IP на блокировку");
  // The remaining time is cut to whole seconds and padded to two digits, so 4 minutes 37.6 seconds
  // reads 04 and 37. The extra 0.6 seconds leaves room for the time between the update and the
  // check.
  EXPECT_EQ(blocked.Errors(), std::vector<std::string>{"С вашего устройства были совершены подозрительные действия. "
                                                       "Повторите попытку через 04 минут 37 секунд или обратитесь к "
                                                       "администратору системы."});
  // The block list is consulted before the credentials, so a blocked pair learns nothing about its
  // password.
  EXPECT_TRUE(db_->Calls("ppers.auth_by_login").empty());
  journal = db_->Query(kJournal, {e.login});
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[2], (Row{"-", e.login, "Аутентификация", "Неудача", "false", "10.1.2.3", "10.1.2.3"}));
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist where credential = $1", {e.login}), "2");

  // Another address is not blocked for the same login.
  Reply other = Send({"POST", "/api/v2/auth/login", R"({"login":")" + e.login + R"(","hash":")" + e.hash + R"("})", "",
                      "", "10.7.7.7"});
  EXPECT_EQ(other.Code(), 0);
}

TEST_F(Login, AddressOutOfRangeIsRefusedAndJournalled) {
  Employee e = MakeEmployee("Волков");
  // The false flag in this test table makes the address check turn the employee down; the password
  // is right.
  db_->Exec("insert into test_allowed_ip values ($1::uuid, false)", {e.id});
  Reply r = PasswordLogin(e);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "IP адрес вне диапазона допустимых адресов");
  // The check takes the employee's id, so it can only run once the credentials have been accepted.
  EXPECT_EQ(db_->Calls("ppers.check_ip"),
            std::vector<std::string>{R"({"ip": "10.1.2.3", "id_user": ")" + e.id + R"("})"});
  auto journal = db_->Query(kJournal, {e.id});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0][3], "IP адрес вне диапазона допустимых адресов");
  // A refused address is no guessed password and is not counted. The query covers the whole table,
  // so it relies on no earlier rows being left in it.
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.ip_blocklist"), "0");
}

TEST_F(Login, AFailingCredentialCheckIsAQueryErrorAndNotCounted) {
  Employee e = MakeEmployee("Сбоев");
  // Makes the credential function raise this message, which must reach the caller in the errors.
  db_->ScriptRaise("ppers.auth_by_login", "база недоступна");
  Reply r = PasswordLogin(e);
  // Cleared right after the login, so the scripted failure does not affect later calls.
  db_->ClearScripts();
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"база недоступна"});
  // The check failed before naming an employee, so the row carries the login.
  auto journal = db_->Query(kJournal, {e.login});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0][3], "Неудача");
  // A database failure says nothing about the password, so it must not bring the employee closer
  // to a block.
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.ip_blocklist"), "0");
}

TEST_F(Login, CardLogin) {
  Employee e = MakeEmployee("Карточкин");
  db_->Exec("update code_access set card_code = 'CARD-77' where id_obj_pers = $1::uuid", {e.id});
  // The computer name carries markup on purpose. The script goes together with its content, so "PC
  // " and "1" join to the "PC 1" seen in the recorded call.
  Reply r = Send({"POST", "/api/v2/auth/login-with-card",
                  R"({"agentId":"agent-1","computerName":"PC <script>alert(1)</script>1","cardCode":"CARD-77"})"});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.CookieValue("media_session").size(), 32u);
  EXPECT_EQ(db_->Calls("ppers.auth_by_card"),
            std::vector<std::string>{R"({"agent_id": "agent-1", "card_code": "CARD-77", "computer_name": "PC 1"})"});
  auto journal = db_->Query(kJournal, {e.id});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0][2], "Аутентификация по карте доступа");

  Reply wrong = Send(
      {"POST", "/api/v2/auth/login-with-card", R"({"agentId":"agent-1","computerName":"PC","cardCode":"NO-SUCH"})"});
  // The status is the same as for a wrong password, but the message is the card route's own.
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.Msg(), "Недействительные данные для входа");
  journal = db_->Query(kJournal, {"NO-SUCH"});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0][3], "Неверные данные");
  // For a card the code itself is the credential, both in the journal and in the block list.
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist where credential = 'NO-SUCH'"), "1");
}

TEST_F(Login, BadBodiesAreRefusedBeforeAnyDatabaseWork) {
  struct Case {
    const char* target;
    std::string body;
    int64_t code;
  };
  const std::string hash = Sha("x");
  // Code 4006 means the body is no JSON object or a field has the wrong type; 4005 means a field
  // is missing or its value is unacceptable. A login that is only a script is empty once cleaned,
  // the shortened hash has 63 characters instead of 64, and a hash in capitals is refused as well.
  const Case cases[] = {
      {"/api/v2/auth/login", "not json", 4006},
      {"/api/v2/auth/login", "", 4006},
      {"/api/v2/auth/login", R"(["login"])", 4006},
      {"/api/v2/auth/login", R"({"login":7,"hash":")" + hash + R"("})", 4006},
      {"/api/v2/auth/login", R"({"login":"a","hash":true})", 4006},
      {"/api/v2/auth/login", R"({"hash":")" + hash + R"("})", 4005},
      {"/api/v2/auth/login", R"({"login":"<script>x</script>","hash":")" + hash + R"("})", 4005},
      {"/api/v2/auth/login", R"({"login":"a","hash":")" + Sha("x").substr(1) + R"("})", 4005},
      {"/api/v3/auth/login",
       R"({"login":"a","hash":"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"})", 4005},
      {"/api/v2/auth/login-with-card", R"({"agentId":"a","computerName":"b"})", 4005},
      {"/api/v2/auth/login-with-card", R"({"agentId":1,"computerName":"b","cardCode":"c"})", 4006},
      {"/api/v2/auth/login-as", R"({"userId":"not-a-uuid"})", 4005},
      {"/api/v2/auth/login-as", R"({"userId":{}})", 4006},
  };
  std::string journalBefore = db_->Scalar("select count(*) from pjournal.user_activity_history");
  std::string familiesBefore = db_->Scalar("select count(*) from code_access_token");
  // No bearer token is sent, yet the login-as cases get 422 and not 401, so the body is checked
  // before the caller.
  for (const auto& c : cases) {
    Reply r = Send({"POST", c.target, c.body});
    EXPECT_EQ(r.status, 422) << c.body;
    EXPECT_EQ(r.Code(), c.code) << c.body;
    EXPECT_TRUE(r.setCookies.empty());
  }
  Reply r = Send({"POST", "/api/v2/auth/login", R"({"hash":"X"})"});
  EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  // The login is missing and the hash is malformed; both problems are reported at once.
  EXPECT_EQ(r.Errors().size(), 2u);
  Reply as = Send({"POST", "/api/v2/auth/login-as", R"({"userId":"x"})"});
  EXPECT_EQ(as.Msg(), "Неправильный идентификатор пользователя");

  // Unchanged counts show that these refusals are neither journalled nor open a family.
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.user_activity_history"), journalBefore);
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_token"), familiesBefore);
  EXPECT_TRUE(db_->Calls("ppers.auth_by_login").empty());
  EXPECT_TRUE(db_->Calls("ppers.auth_by_card").empty());
}

TEST_F(Login, MaintenanceRefusesLoginsWithoutJournal) {
  // Even an administrator is refused while maintenance is running.
  Employee e = MakeEmployee("Админов", true);
  common::MaintState running;
  running.running = true;
  // The state is set without another Mount(), so the routes already built have to notice it.
  program_->maint = running;
  std::string before = db_->Scalar("select count(*) from pjournal.user_activity_history");
  Reply r = PasswordLogin(e);
  EXPECT_EQ(r.Code(), 4007);
  EXPECT_TRUE(r.setCookies.empty());
  // Unlike a blocked or failed login, this refusal leaves no journal row.
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.user_activity_history"), before);
}

}  // namespace
}  // namespace tarvik::testing
