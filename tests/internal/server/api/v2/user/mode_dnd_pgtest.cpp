// Reading and saving the caller's do-not-disturb mode, and the notice to the caller's sessions.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

class ModeDnd : public CredentialsTest {
protected:
  // Only user_ has a token, and Get and Post send it with each request, so other_ can't act here:
  // he is the one whom neither a save nor a notice may reach.
  void SetUp() override {
    Open("mode_dnd");
    user_ = kit_->Employee("Орлов", "orlov", "p");
    other_ = kit_->Employee("Соколов", "sokolov", "p");
    auth_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
  }
  Reply Get() { return kit_->Call("GET", "/user/mode-dnd", "", {auth_}); }
  Reply Post(const std::string& body) { return kit_->Call("POST", "/user/mode-dnd", body, {auth_}); }
  // Reads the column past the route. A user without a row gives "", which the tests below use as
  // proof that nothing was stored.
  std::string Stored(const std::string& user) {
    return db_->Scalar("select mode_dnd::text from pers_mode_dnd where id_user = $1::uuid", {user});
  }

  std::string user_, other_;
  httpserver::Header auth_;
};

TEST_F(ModeDnd, NeverSavedReadsTwoEmptyTexts) {
  auto r = Get();
  EXPECT_EQ(r.Code(), 0) << r.Msg();
  EXPECT_EQ(Json(r.Result()), R"({"system":"","messenger":""})");
}

// A save replaces both texts at once. A key missing from the body is stored as empty, so "{}"
// wipes the earlier "system" value instead of leaving it alone.
TEST_F(ModeDnd, ASaveIsStoredReadBackAndToldToTheCallersSessionsOnly) {
  auto r = Post(R"({"system":"2026-03-01T18:00:00Z"})");
  EXPECT_EQ(r.Code(), 1000) << r.Msg();
  EXPECT_EQ(r.Msg(), "Значение режима \"Не беспокоить\" сохранено успешно");
  EXPECT_FALSE(r.body.as_object().contains("result"));

  auto sent = kit_->Program().Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json,
            R"({"cmd":"notify.update_mode_dnd","data":{"system":"2026-03-01T18:00:00Z","messenger":""}})");
  // The filter must let through any token family of the caller, but neither another user nor
  // another first argument such as "other".
  EXPECT_TRUE(common::Matches(sent[0].filter, "main", user_, "any family"));
  EXPECT_FALSE(common::Matches(sent[0].filter, "main", other_, "any family"));
  EXPECT_FALSE(common::Matches(sent[0].filter, "other", user_, "any family"));

  EXPECT_EQ(Json(Get().Result()), R"({"system":"2026-03-01T18:00:00Z","messenger":""})");

  // An empty body clears both.
  r = Post("{}");
  EXPECT_EQ(r.Code(), 1000);
  EXPECT_EQ(Json(Get().Result()), R"({"system":"","messenger":""})");
  // Broadcasts() keeps the earlier notice, so the list grows to two and the new one is at index 1.
  sent = kit_->Program().Broadcasts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].json, R"({"cmd":"notify.update_mode_dnd","data":{"system":"","messenger":""}})");
}

TEST_F(ModeDnd, TheUserIsTheCallerAndTextsTravelUnchanged) {
  // The quote would end an SQL literal if the text were pasted into the statement. Reading it back
  // whole shows that it travels as a value.
  const std::string odd = "x');drop table pers_mode_dnd;--";
  auto r = Post(R"({"userId":")" + other_ + R"(","system":")" + odd + R"(","messenger":"до 18:00"})");
  EXPECT_EQ(r.Code(), 1000) << r.Msg();
  // The body names other_ in "userId", yet the row and the recorded call belong to the caller from
  // the token.
  EXPECT_EQ(Stored(other_), "");
  auto calls = db_->Calls("ppers.mode_dnd_save");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(user_), std::string::npos) << calls[0];
  EXPECT_EQ(Json(Get().Result()), R"({"system":")" + odd + R"(","messenger":"до 18:00"})");
}

TEST_F(ModeDnd, RefusedSaves) {
  auto r = Post(R"({"system":5})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4006);
  EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json");

  // The database's own text goes to the errors list, while the message stays the route's.
  db_->ScriptRaise("ppers.mode_dnd_save", "нет доступа");
  r = Post(R"({"system":"a"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при сохранении значения режима \"Не беспокоить\"");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"нет доступа"});

  EXPECT_TRUE(db_->Calls("ppers.mode_dnd_save").empty());
  EXPECT_EQ(Stored(user_), "");
  EXPECT_TRUE(kit_->Program().Broadcasts().empty());
}

TEST_F(ModeDnd, UnreadableStoredModesAndAFailingRead) {
  // Each value is valid jsonb of the wrong shape: a JSON null, a bare string, and an object whose
  // "system" is a number.
  for (const char* stored : {"null", R"("x")", R"({"system":1})"}) {
    db_->Exec("insert into pers_mode_dnd values ($1::uuid, $2::jsonb) on conflict (id_user) do update set mode_dnd = excluded.mode_dnd",
              {user_, stored});
    auto r = Get();
    EXPECT_EQ(r.Code(), 4002) << stored;
    EXPECT_EQ(r.Msg(), "Возникла ошибка при получении значения режима \"Не беспокоить\" [2]") << stored;
    EXPECT_EQ(r.Errors().size(), 1u) << stored;
  }
  // An SQL null, unlike the JSON null above, but it must end in the same answer.
  db_->Exec("update pers_mode_dnd set mode_dnd = null");
  EXPECT_EQ(Get().Msg(), "Возникла ошибка при получении значения режима \"Не беспокоить\" [2]");

  // Here the statement itself fails, so the message comes without the "[2]" that marks a value
  // which was read but not understood.
  db_->Exec("update sys_sql set body = 'select mode_dnd from no_such_table' where name = 'Получение значения режима DND'");
  auto r = Get();
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении значения режима \"Не беспокоить\"");
  ASSERT_EQ(r.Errors().size(), 1u);
  EXPECT_NE(r.Errors()[0].find("no_such_table"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::testing
