// Application tokens: creation after a password re-check, use through "X-Token", listing, deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// Fixture for the token routes. user_ and family_ together make the bearer header with which the
// employee manages tokens; the tokens themselves are sent in "X-Token" instead.
class Apps : public CredentialsTest {
protected:
  void SetUp() override {
    Open("apps");
    user_ = kit_->Employee("Волков", "volkov", "secret");
    family_ = kit_->OpenFamily(user_);
  }
  // Sends the password as its SHA-256 digest, the form in which the route expects it. The name is
  // pasted into the JSON unescaped, so a name with a quote or backslash would break the body.
  Reply Create(const std::string& name, const std::string& password) {
    return kit_->Call("POST", "/apps/tokens",
                      R"({"name":")" + name + R"(","userPassword":")" + global::GetSHA256(password) + R"("})",
                      {kit_->Bearer(user_, family_)});
  }
  std::string user_, family_;
};

TEST_F(Apps, ATokenIsShownOnceAndAuthenticatesUntilDeleted) {
  auto r = Create("Склад", "secret");
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  std::string value(r.Result().at("value").as_string());
  std::string id(r.Result().at("id").as_string());
  EXPECT_EQ(r.Result().at("name").as_string(), "Склад");
  EXPECT_EQ(value.size(), 48u);
  EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](unsigned char ch) { return std::isalnum(ch); }));
  EXPECT_EQ(LastEntry(), (Row{user_, "Создание токена пользовательского приложения", "Успешно", "true"}));

  // Only the digest of value and salt is stored.
  auto row = db_->Query("select token, salt from apps where id_apps = $1::uuid", {id}).at(0);
  EXPECT_EQ(row[1]->size(), 16u);
  // The digest covers the value followed by the salt, in that order. Swapping them, or dropping
  // the salt, gives another digest and fails here.
  EXPECT_EQ(*row[0], global::GetSHA256(value + *row[1]));
  EXPECT_EQ(db_->Scalar("select count(*) from apps where token = $1 or salt = $1", {value}), "0");

  // The value authenticates; the list never shows it.
  r = kit_->Call("GET", "/apps/tokens", "", {{"X-Token", value}});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"([{"id":")" + id + R"(","name":"Склад"}])");

  r = kit_->Call("DELETE", "/apps/tokens/" + id, "", {kit_->Bearer(user_, family_)});
  ASSERT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"({"id":")" + id + R"(","name":"Склад"})");
  EXPECT_EQ(LastEntry(), (Row{user_, "Удаление токена пользовательского приложения", "Успешно", "true"}));

  // The same header that worked before the deletion is now refused, so a deleted token stops
  // authenticating at once.
  r = kit_->Call("GET", "/apps/tokens", "", {{"X-Token", value}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Code(), 4003);
}

TEST_F(Apps, WrongPasswordMakesNoToken) {
  auto r = Create("Склад", "wrong");
  // A wrong password is a refusal inside a normal answer: HTTP status 200, with the failure
  // carried by code 4000 in the body.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Неправильный пароль");
  EXPECT_EQ(LastEntry(), (Row{user_, "Создание токена пользовательского приложения", "Неправильный пароль", "false"}));
  EXPECT_EQ(db_->Scalar("select count(*) from apps"), "0");
  // The password is checked by exactly one database call, which receives the digest and the
  // employee's id. The recorded text is compared as it stands, so key order and spacing matter.
  auto calls = db_->Calls("ppers.auth_by_id");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], R"({"pass": ")" + global::GetSHA256("wrong") + R"(", "id_pers": ")" + user_ + R"("})");
}

TEST_F(Apps, BadRequests) {
  // Cleaning leaves nothing of a name that is only a script element, so it fails as a missing
  // field, although the request did contain text.
  auto r = Create("<script>x</script>", "secret");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"Name: Поле является обязательным (required)"});

  r = kit_->Call("POST", "/apps/tokens", "{not json", {kit_->Bearer(user_, family_)});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4006);
  // A body that cannot be parsed has code 4006 and no error list, unlike a field that fails
  // validation.
  EXPECT_TRUE(r.Errors().empty());

  r = kit_->Call("DELETE", "/apps/tokens/123", "", {kit_->Bearer(user_, family_)});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Msg(), "Неправильный идентификатор");

  // The row belongs to another employee. Deleting it with user_'s session must fail, be journalled
  // under user_ and leave the row in place, hence the final count of 1.
  auto stranger = kit_->Employee("Зайцев", "zaitsev", "p");
  auto foreign = db_->Scalar("insert into apps (id_pers, name, token, salt) values ($1::uuid, 'x', 't', 's') returning id_apps::text", {stranger});
  r = kit_->Call("DELETE", "/apps/tokens/" + foreign, "", {kit_->Bearer(user_, family_)});
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка при удалении токена приложения");
  EXPECT_EQ(LastEntry(), (Row{user_, "Удаление токена пользовательского приложения", "Ошибка при удалении токена приложения", "false"}));
  EXPECT_EQ(db_->Scalar("select count(*) from apps"), "1");
}

}  // namespace
}  // namespace tarvik::testing
