// One-time codes (check, login check, deletion), the counting of wrong codes, and workplace
// registration: the routes that answer without a session.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// The code is pasted in unescaped, so it must not contain quotes or backslashes.
std::string CodeBody(const std::string& code) { return R"({"code":")" + code + R"("})"; }

class Codes : public CredentialsTest {
protected:
  // Sets up one employee for each login rule: holder_ has the valid code 111111, other_ has
  // 222222, which counts as expired because of the false argument, and annulled_ is switched off
  // by act = 2. The fourth has a Cyrillic login, so letter case is also compared outside ASCII.
  void SetUp() override {
    Open("codes");
    holder_ = kit_->Employee("Кузнецов Иван", "kuznetsov", "p");
    other_ = kit_->Employee("Иванов", "Ivanov", "p");
    annulled_ = kit_->Employee("Смирнов", "smirnov", "p");
    kit_->Employee("Попов", "Попов", "p");
    db_->Exec("update object set act = 2 where id_obj = $1::uuid", {annulled_});
    db_->Exec("select test_give_code($1::uuid, '111111')", {holder_});
    db_->Exec("select test_give_code($1::uuid, '222222', false)", {other_});
  }
  // The result is text, which is why counts are compared with strings such as "2".
  std::string Count(const std::string& sql, const std::vector<std::string>& params = {}) { return db_->Scalar(sql, params); }

  std::string holder_, other_, annulled_;
};

TEST_F(Codes, CheckCodeNamesTheHolderOfAValidCode) {
  auto r = kit_->Call("POST", "/auth/check-code", CodeBody("111111"));
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"({"displayName":"Кузнецов Иван","login":"kuznetsov"})");

  // An unknown and an expired code get the same answer, so the caller cannot tell that 222222 was
  // ever issued.
  for (const char* code : {"000000", "222222"}) {  // unknown; expired
    r = kit_->Call("POST", "/auth/check-code", CodeBody(code));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Code(), 4000);
    EXPECT_EQ(r.Msg(), "Данный код отсутствует в системе");
  }
  // Wrong codes are counted for the address under one credential; the codes are kept nowhere.
  EXPECT_EQ(Count("select cnt_attempt from pjournal.ip_blocklist where ip_address = '10.1.2.3' and credential = 'одноразовый код'"), "2");
  // The loop sent two wrong codes, so there are two failed journal rows, matching the attempt
  // counter of 2 above.
  EXPECT_EQ(Count("select count(*) from pjournal.user_activity_history where credential = 'одноразовый код'"
                  " and action = 'Проверка одноразового кода' and not successful"),
            "2");
  // concat treats null columns as empty text. Joining with || would turn the whole row into null,
  // and a code kept in one of the other columns would go unnoticed.
  EXPECT_EQ(Count("select count(*) from pjournal.user_activity_history where concat(credential, description, extra) like '%000000%'"), "0");
}

TEST_F(Codes, CheckCodeWithACodeTheCleanerEmptiesFailsValidation) {
  auto r = kit_->Call("POST", "/auth/check-code", CodeBody("<script>alert(1)</script>"));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"Code: Поле является обязательным (required)"});
}

// The answer "0" means the login can be taken and "1" means it cannot. Letter case is ignored, the
// code holder's own login does not count as taken, and neither does that of an annulled employee.
TEST_F(Codes, CheckLoginCaseRules) {
  struct Case {
    const char* login;
    const char* answer;
  } cases[] = {
      {"kuznetsov", "0"},  // only the code's holder uses it
      {"KUZNETSOV", "0"},
      {"ivanov", "1"},     // another active employee's, in other letter case
      {"IVANOV", "1"},
      {"пОПОВ", "1"},
      {"smirnov", "0"},    // an annulled employee's login is free
      {"nobody", "0"},
  };
  for (const auto& c : cases) {
    auto r = kit_->Call("POST", "/auth/check-login", std::string(R"({"code":"111111","login":")") + c.login + R"("})");
    ASSERT_EQ(r.Code(), 0) << c.login << ": " << r.Msg();
    EXPECT_EQ(r.Result().as_string(), c.answer) << c.login;
  }
  // Seven questions with a valid code leave the blocklist empty, even those answered "1": a taken
  // login is not a wrong code.
  EXPECT_EQ(Count("select count(*) from pjournal.ip_blocklist"), "0");

  // Asking with a code nobody holds is a guess and is counted.
  auto r = kit_->Call("POST", "/auth/check-login", R"({"code":"333333","login":"kuznetsov"})");
  // With an unknown code the answer is "1", the same as for a taken login, although kuznetsov was
  // reported as "0" under the valid code.
  EXPECT_EQ(r.Result().as_string(), "1");
  EXPECT_EQ(Count("select cnt_attempt from pjournal.ip_blocklist where credential = 'одноразовый код'"), "1");
}

TEST_F(Codes, DeleteCodeRemovesBothValues) {
  auto r = kit_->Call("POST", "/auth/delete-code", CodeBody("111111"));
  EXPECT_EQ(r.Code(), 1000);
  EXPECT_EQ(r.Msg(), "Одноразовый код удалён успешно");
  EXPECT_EQ(r.Result().as_string(), "ok");
  // The code is kept in two tables, op_vl and op_vl_dt, and deletion has to clear the holder's
  // rows in both.
  EXPECT_EQ(Count("select count(*) from op_vl where id_obj = $1::uuid and id_prmt = 20001781", {holder_}), "0");
  EXPECT_EQ(Count("select count(*) from op_vl_dt where id_obj = $1::uuid", {holder_}), "0");
  EXPECT_EQ(Count("select count(*) from op_vl where id_prmt = 20001781"), "1");  // the other code stays

  // Repeating the deletion is not harmless: the code no longer exists, so the second request is
  // refused and counted as a wrong code.
  r = kit_->Call("POST", "/auth/delete-code", CodeBody("111111"));
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Данный код отсутствует в системе");
  EXPECT_EQ(Count("select cnt_attempt from pjournal.ip_blocklist where credential = 'одноразовый код'"), "1");
}

TEST_F(Codes, RepeatedWrongCodesFromOneAddressAreBlocked) {
  // Sets the limit to three wrong codes. The three requests below go to different routes, one
  // each, so the address is blocked only if the routes share a single counter.
  db_->Exec("insert into test_block_after values ('одноразовый код', 3)");
  const std::string ip = "10.9.9.9";
  kit_->Call("POST", "/auth/check-code", CodeBody("000001"), {}, ip);
  kit_->Call("POST", "/auth/check-login", R"({"code":"000002","login":"x"})", {}, ip);
  kit_->Call("POST", "/auth/delete-code", CodeBody("000003"), {}, ip);

  // Every code route now refuses this address, also with the right code.
  for (const char* path : {"/auth/check-code", "/auth/delete-code", "/auth/check-login", "/auth/change-credentials"}) {
    // One body carries the fields of the four routes, so none of them can refuse it for a missing
    // field before the address check is seen.
    std::string body = R"({"code":"111111","login":"x","newLogin":"x","newHash":")" + global::GetSHA256("n") + R"("})";
    auto r = kit_->Call("POST", path, body, {}, ip);
    EXPECT_EQ(r.Code(), 4000) << path;
    EXPECT_EQ(r.Msg(), "Ошибка проверки IP на блокировку") << path;
    ASSERT_EQ(r.Errors().size(), 1u) << path;
    EXPECT_TRUE(r.Errors()[0].starts_with("С вашего устройства были совершены подозрительные действия")) << r.Errors()[0];
  }
  // The loop also sent the valid code to delete-code and change-credentials. Both codes from SetUp
  // still exist and the password function was not called, so the block takes effect before any
  // change.
  EXPECT_EQ(Count("select count(*) from op_vl where id_prmt = 20001781"), "2");
  EXPECT_TRUE(db_->Calls("ppers.changepassuser").empty());

  // Another address is not concerned.
  auto r = kit_->Call("POST", "/auth/check-code", CodeBody("111111"), {}, "10.9.9.10");
  EXPECT_EQ(r.Code(), 0) << r.Msg();
}

// Covers the outcomes of registration: success, a null result, a database error and an unreadable
// body.
TEST_F(Codes, RegisterWorkplace) {
  auto r = kit_->Call("POST", "/auth/register-workplace",
                      R"({"agentId":"agent-1","computerName":"PC <i>7</i>","location":"Склад & цех"})");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(r.Result().as_string(), "Рабочее место зарегистрировано");
  auto calls = db_->Calls("prm.register_rm");
  ASSERT_EQ(calls.size(), 1u);
  // Cleaning happens before the database call: the bare & in the location arrives as &amp;, while
  // the harmless <i> tag in the computer name is kept.
  EXPECT_EQ(calls[0], R"({"agent_id": "agent-1", "location": "Склад &amp; цех", "computer_name": "PC <i>7</i>"})");

  // A null from the function is a plain refusal, code 4000. An exception gives the same message
  // but code 4002, with the database text in the error list.
  db_->ScriptNull("prm.register_rm");
  r = kit_->Call("POST", "/auth/register-workplace", R"({"agentId":"a","computerName":"b","location":"c"})");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при регистрации рабочего места");

  db_->ScriptRaise("prm.register_rm", "нет агента");
  r = kit_->Call("POST", "/auth/register-workplace", R"({"agentId":"a","computerName":"b","location":"c"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при регистрации рабочего места");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"нет агента"});

  r = kit_->Call("POST", "/auth/register-workplace", "not json");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4006);
}

}  // namespace
}  // namespace tarvik::testing
