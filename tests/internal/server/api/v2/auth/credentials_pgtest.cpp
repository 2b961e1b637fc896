// Password change by the holder of an access token, and login with password by one-time code.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// Both passwords travel as SHA-256 digests, so the expected passhash values in these tests are
// digests too.
std::string ChangeBody(const std::string& current, const std::string& next) {
  return R"({"currHash":")" + global::GetSHA256(current) + R"(","newHash":")" + global::GetSHA256(next) + R"("})";
}

// The employee has two open families. Requests are sent under current_, and other_ stands for a
// session elsewhere that a password change must end.
class ChangePassword : public CredentialsTest {
protected:
  void SetUp() override {
    Open("change_password");
    user_ = kit_->Employee("Петров", "petrov", "old");
    current_ = kit_->OpenFamily(user_);
    other_ = kit_->OpenFamily(user_);
  }
  std::string Passhash() { return db_->Scalar("select passhash from code_access where id_obj_pers = $1::uuid", {user_}); }

  std::string user_, current_, other_;
};

TEST_F(ChangePassword, RefusesRequestsWithoutAValidSession) {
  auto r = kit_->Call("POST", "/auth/change-password", ChangeBody("old", "new"));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Code(), 4003);
  EXPECT_TRUE(r.Errors().empty());

  // The token itself is still well formed here; only its family is revoked in the database. The
  // refusal therefore shows that the session is looked up and not judged by the token alone.
  db_->Exec("update code_access_token set revoked = true where family_id = $1::uuid", {current_});
  r = kit_->Call("POST", "/auth/change-password", ChangeBody("old", "new"), {kit_->Bearer(user_, current_)});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"пользователь не найден"});

  // The user and the family other_ are both valid, since only current_ was revoked. What gets this
  // token refused is the last argument, "other".
  auto foreign = kit_->AccessToken(user_, other_, "other");
  r = kit_->Call("POST", "/auth/change-password", ChangeBody("old", "new"), {{"Authorization", "Bearer " + foreign}});
  EXPECT_EQ(r.status, 401);
  // After three refused requests the password is unchanged and the journal is empty: requests
  // without a session are not journalled.
  EXPECT_EQ(Passhash(), global::GetSHA256("old"));
  EXPECT_EQ(db_->Scalar("select count(*) from pjournal.user_activity_history"), "0");
}

// A wrong current password is answered with status 200 and code 4000, and is journalled. The other
// family stays open and no logout message is sent.
TEST_F(ChangePassword, WrongCurrentPasswordChangesNothing) {
  auto r = kit_->Call("POST", "/auth/change-password", ChangeBody("wrong", "new"), {kit_->Bearer(user_, current_)});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при обновлении пароля");
  EXPECT_TRUE(r.Errors().empty());
  EXPECT_EQ(LastEntry(), (Row{user_, "Смена пароля", "Ошибка при смене  (введен неверный текущий пароль)", "false"}));
  EXPECT_EQ(Revoked("code_access_token", other_), "false");
  EXPECT_TRUE(kit_->Program().Broadcasts().empty());
}

TEST_F(ChangePassword, RevokesTheOtherFamiliesAndTellsThemToLogOut) {
  auto r = kit_->Call("POST", "/auth/change-password", ChangeBody("old", "new"), {kit_->Bearer(user_, current_)});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().as_string(), "ok");

  EXPECT_EQ(Passhash(), global::GetSHA256("new"));
  // The salt is replaced along with the hash; only its length is checked, as its value is not
  // known to the test.
  EXPECT_EQ(db_->Scalar("select length(salt) from code_access where id_obj_pers = $1::uuid", {user_}), "16");
  // A family is recorded in two tables, and both must agree: other_ is revoked in each, while
  // current_, which made the request, stays open in each.
  EXPECT_EQ(Revoked("code_access_token", other_), "true");
  EXPECT_EQ(Revoked("code_access_media", other_), "true");
  EXPECT_EQ(Revoked("code_access_token", current_), "false");
  EXPECT_EQ(Revoked("code_access_media", current_), "false");
  EXPECT_EQ(LastEntry(), (Row{user_, "Смена пароля", "Успешно", "true"}));

  auto sent = kit_->Program().Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json, R"({"cmd":"notify.logout"})");
  // The filter excludes the current family instead of naming the others. That is why an empty
  // family still matches, while current_, another user or a name other than "main" does not.
  const auto& f = sent[0].filter;
  EXPECT_TRUE(common::Matches(f, "main", user_, other_));
  EXPECT_TRUE(common::Matches(f, "main", user_, ""));  // a session that has not logged in its family
  EXPECT_FALSE(common::Matches(f, "main", user_, current_));
  EXPECT_FALSE(common::Matches(f, "other", user_, other_));
  EXPECT_FALSE(common::Matches(f, "main", "someone-else", other_));
}

// An update of code_access_media is made to fail, and the change must then be all or nothing: the
// old password stays, other_ is not revoked in code_access_token either, and nobody is told to log
// out. The failure itself must still reach the journal.
TEST_F(ChangePassword, AFailedRevocationKeepsTheOldPassword) {
  db_->Exec("insert into test_fail_updates values ('code_access_media')");
  auto r = kit_->Call("POST", "/auth/change-password", ChangeBody("old", "new"), {kit_->Bearer(user_, current_)});
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при отзыве всех токенов [2]");
  EXPECT_EQ(r.Errors().size(), 1u);
  EXPECT_EQ(Passhash(), global::GetSHA256("old"));
  EXPECT_EQ(Revoked("code_access_token", other_), "false");
  EXPECT_EQ(LastEntry(), (Row{user_, "Смена пароля", "Возникла ошибка при отзыве всех токенов [2]", "false"}));
  EXPECT_TRUE(kit_->Program().Broadcasts().empty());
}

TEST_F(ChangePassword, NoSecretReachesTheJournal) {
  kit_->Call("POST", "/auth/change-password", ChangeBody("old", "new"), {kit_->Bearer(user_, current_)});
  // Joins the text columns of all journal rows into one string, so a single search covers them.
  // concat_ws skips nulls, so an empty column does not hide the rest of its row. The digests count
  // as secrets because they are what a client sends to prove the password.
  auto text = db_->Scalar("select string_agg(concat_ws('|', credential, description, extra::text), ';') from pjournal.user_activity_history");
  EXPECT_EQ(text.find(global::GetSHA256("new")), std::string::npos);
  EXPECT_EQ(text.find(global::GetSHA256("old")), std::string::npos);
}

// Here the one-time code takes the place of a session, so the requests carry no bearer header. The
// open family exists only to show what happens to it.
class ChangeCredentials : public CredentialsTest {
protected:
  void SetUp() override {
    Open("change_credentials");
    user_ = kit_->Employee("Сидоров", "sidorov", "old");
    db_->Exec("select test_give_code($1::uuid, '123456')", {user_});
    kit_->OpenFamily(user_);
  }
  static std::string Body(const std::string& code, const std::string& login = "sidorov2") {
    return R"({"code":")" + code + R"(","newLogin":")" + login + R"(","newHash":")" + global::GetSHA256("new") + R"("})";
  }
  // Widens the journal row with credential and extra. In the result, index 1 is the credential and
  // index 3 the description, which the tests below read by number.
  Row Entry() { return LastEntry("id_pers::text, credential, action, description, successful::text, extra::text"); }
  std::string user_;
};

TEST_F(ChangeCredentials, SetsLoginAndPasswordAndEndsEverySession) {
  auto r = kit_->Call("POST", "/auth/change-credentials", Body("123456"));
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().as_string(), "success");
  EXPECT_EQ(db_->Scalar("select login || ' ' || passhash from code_access where id_obj_pers = $1::uuid", {user_}),
            "sidorov2 " + global::GetSHA256("new"));
  // Unlike a password change, no family is spared: the request comes from no session, so there is
  // no current one to keep. The token rows are deleted, not marked as revoked.
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_token"), "0");
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_media"), "1");  // left as they are
  EXPECT_EQ(Entry(), (Row{user_, std::nullopt, "Смена данных входа по одноразовому коду", "Успешно", "true",
                              R"({"Новый логин": "sidorov2"})"}));
  auto calls = db_->Calls("ppers.changepassuser");
  ASSERT_EQ(calls.size(), 1u);
  // The arguments are parsed and checked one by one, because the salt cannot be predicted and a
  // comparison of the whole text would fail.
  auto args = boost::json::parse(calls[0]).as_object();
  EXPECT_EQ(args.at("code").as_string(), "123456");
  EXPECT_EQ(args.at("hash").as_string(), global::GetSHA256("new"));
  EXPECT_EQ(args.at("salt").as_string().size(), 16u);
}

TEST_F(ChangeCredentials, ARejectedCodeIsJournalledWithTheDatabaseMessage) {
  // The error state decides what is journalled. With P0002 the database message is added to the
  // description in brackets; with P0001 below only the general text is written.
  db_->ScriptRaise("ppers.changepassuser", "Код устарел", "P0002");
  auto r = kit_->Call("POST", "/auth/change-credentials", Body("123456"));
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при изменении имени пользователя и пароля");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"Код устарел"});
  // The employee and the credential are null in this row, but the requested login is still
  // recorded in extra.
  EXPECT_EQ(Entry(), (Row{std::nullopt, std::nullopt, "Смена данных входа по одноразовому коду",
                              "Ошибка при смене (Код устарел)", "false", R"({"Новый логин": "sidorov2"})"}));
  // The family's token row is still there, so a rejected code ends no session.
  EXPECT_EQ(db_->Scalar("select count(*) from code_access_token"), "1");

  db_->ScriptRaise("ppers.changepassuser", "Что-то ещё", "P0001");
  kit_->Call("POST", "/auth/change-credentials", Body("123456"));
  EXPECT_EQ(Entry().at(3), "Ошибка при смене");
}

// An unknown code is stopped before ppers.changepassuser is called. It is journalled under the
// one-time code credential and counted for blocking, whereas a code rejected by the function
// itself has no credential in its row.
TEST_F(ChangeCredentials, AnUnknownCodeIsCountedAndNeverReachesTheFunction) {
  auto r = kit_->Call("POST", "/auth/change-credentials", Body("999999"));
  EXPECT_EQ(r.Msg(), "Возникла ошибка при изменении имени пользователя и пароля");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"Данный код отсутствует в системе"});
  EXPECT_TRUE(db_->Calls("ppers.changepassuser").empty());
  EXPECT_EQ(Entry().at(1), "одноразовый код");
  EXPECT_EQ(db_->Scalar("select cnt_attempt from pjournal.ip_blocklist where credential = 'одноразовый код'"), "1");
}

TEST_F(ChangeCredentials, CleanedFieldsAreValidatedAndUsedCleaned) {
  auto r = kit_->Call("POST", "/auth/change-credentials", Body("<script>1</script>"));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"Code: Поле является обязательным (required)"});

  // The login is stored in its cleaned form: <b>a&b</b> becomes <b>a&amp;b</b>, with the tags kept
  // and the ampersand escaped.
  r = kit_->Call("POST", "/auth/change-credentials", Body("123456", "<b>a&b</b>"));
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(db_->Scalar("select login from code_access where id_obj_pers = $1::uuid", {user_}), "<b>a&amp;b</b>");
}

}  // namespace
}  // namespace tarvik::testing
