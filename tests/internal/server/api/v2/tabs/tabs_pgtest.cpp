// Reading and replacing the pinned tabs through both route tables.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// The title under which the refresh's recorded calls are looked up and its failure is scripted.
constexpr const char* kRefresh = "ПЕРС Обновить закрепленные вкладки";

class PinnedTabs : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("tabs"); }
};

TEST_F(PinnedTabs, ReadBackAlwaysPinnedInRowOrder) {
  // Row 2 is inserted before row 1, so A can only come first by row number. The inserts give no
  // pinned value, yet each tab is answered with "pinned":true.
  db_->Exec("insert into test_pinned_tabs values ($1::uuid, 2, 'B', '/b'), ($1::uuid, 1, 'A', '/a')", {user_});
  // A tab of some other user, which must not show up in the caller's list.
  db_->Exec("insert into test_pinned_tabs values (gen_random_uuid(), 1, 'X', '/x')");
  for (const auto& base : kBothVersions) {
    auto r = As("GET", base + "/tabs/get-pinned-tabs");
    ASSERT_EQ(r.Code(), 0) << base << " " << r.Msg();
    EXPECT_EQ(Json(r.Result()), R"([{"title":"A","to":"/a","pinned":true},{"title":"B","to":"/b","pinned":true}])");
  }

  db_->Exec("delete from test_pinned_tabs");
  EXPECT_EQ(Json(As("GET", "/api/v2/tabs/get-pinned-tabs").Result()), "[]");

  // With an empty text the read fails: the caller gets 4002 and one error, not the empty list that
  // a user without tabs gets.
  SetText("ПЕРС Получить закрепленные вкладки", "");
  auto r = As("GET", "/api/v2/tabs/get-pinned-tabs");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении закрепленных вкладок");
  EXPECT_EQ(r.Errors().size(), 1u);
}

TEST_F(PinnedTabs, RefreshSendsTheDecodedListAgainAsJson) {
  struct Case {
    const char* body;
    // The argument expected in the database call. It is written from the decoded list, not copied
    // from the body: the unknown "x" is dropped, missing members become "" or false, a null
    // element becomes an empty tab, and a null body stays null instead of turning into [].
    const char* routes;
  } cases[] = {
      {R"([{"title":"A","to":"/a","pinned":false,"x":1}])", R"([{"title":"A","to":"/a","pinned":false}])"},
      {R"([{"title":"B"},null])", R"([{"title":"B","to":"","pinned":false},{"title":"","to":"","pinned":false}])"},
      {"[]", "[]"},
      {"null", "null"},
  };
  for (const auto& base : kBothVersions) {
    for (const auto& c : cases) {
      auto r = As("POST", base + "/tabs/refresh-pinned-tabs", c.body);
      ASSERT_EQ(r.Code(), 0) << base << " " << c.body << " " << r.Msg();
      EXPECT_EQ(Json(r.Result()), R"("ok")");
      EXPECT_EQ(LastArg(kRefresh, "json_routes"), c.routes) << c.body;
      EXPECT_EQ(LastArg(kRefresh, "userId"), user_);
    }
  }
}

TEST_F(PinnedTabs, RefreshRefusals) {
  // In turn: an object instead of a list, two members of the wrong type, an element that is no
  // object, an empty body and a cut-off one.
  for (const char* body : {R"({"a":1})", R"([{"pinned":"yes"}])", R"([{"title":5}])", "[1]", "", "[{"}) {
    auto r = As("POST", "/api/v2/tabs/refresh-pinned-tabs", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json");
  }
  // The refused bodies never reached the database. This has to be checked before the next request,
  // which does call it.
  EXPECT_TRUE(db_->Calls(kRefresh).empty());

  db_->ScriptRaise(kRefresh, "m");
  auto r = As("POST", "/api/v2/tabs/refresh-pinned-tabs", "[]");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при обновлении вкладок");
  // The database's own text is passed on in the errors, next to the fixed message.
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"m"});
}

}  // namespace
}  // namespace tarvik::testing
