// The user's task groups through both route tables: what the named text gives, decoded and
// written again with the omit rules of groups and tasks.
#include <gtest/gtest.h>

#include <functional>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// The title of the text whose result is scripted or replaced in these tests, and under which its
// arguments are looked up.
constexpr const char* kTitle = "список уведомлений по документообороту для пользователя";

class Tasks : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("tasks"); }
};

TEST_F(Tasks, GroupsComeBackInTheirKeyOrderWithEmptyMembersLeftOut) {
  // The first group gives its members out of order and adds the unknown x and y, so neither order
  // nor content can be a plain copy of the input. The second holds only empty values, and the last
  // two separate a missing task list from an empty one.
  db_->ScriptResult(kTitle, R"([
    {"ord":"1","private":true,"text":"gt","title":"[h5]Личные","x":0,
     "tasks":[{"variant":"danger","sort":"2026-01-02","tooltip":"tt","info":"i","link":"/d/1","created":"01.01.2026",
               "text":"Согласовать","id":"1","y":[]}]},
    {"title":"Группа","private":false,"text":"","ord":"",
     "tasks":[{"id":"2","text":"","created":"","link":"","info":"","tooltip":"","sort":"","variant":""}]},
    {"title":"Без списка"},
    {"title":"Пустой список","tasks":[]}])");
  // What is left out when empty: a group's text, private and ord, and a task's info, tooltip, sort
  // and variant. A task's id, text, created and link stay even as "". A missing task list is
  // written as null, an empty one as [].
  const std::string want =
      R"([{"title":"[h5]Личные","tasks":[{"id":"1","text":"Согласовать","created":"01.01.2026","link":"/d/1",)"
      R"("info":"i","tooltip":"tt","sort":"2026-01-02","variant":"danger"}],"text":"gt","private":true,"ord":"1"},)"
      R"({"title":"Группа","tasks":[{"id":"2","text":"","created":"","link":""}]},)"
      R"({"title":"Без списка","tasks":null},{"title":"Пустой список","tasks":[]}])";
  for (const auto& base : kBothVersions) {
    auto r = As("GET", base + "/tasks");
    ASSERT_EQ(r.Code(), 0) << base << " " << r.Msg();
    EXPECT_EQ(Json(r.Result()), want) << base;
    EXPECT_EQ(LastArg(kTitle, "id_pers"), user_);
  }
}

TEST_F(Tasks, WhatIsNoListOfGroupsIsNullAndAFailureAnEmptyList) {
  struct Case {
    const char* name;
    // Arranges the database's answer for one case, just before the request.
    std::function<void()> script;
    const char* want;
  } cases[] = {
      {"NULL cell", [&] { db_->ScriptNull(kTitle); }, "null"},
      {"an object", [&] { db_->ScriptResult(kTitle, R"({"a":1})"); }, "null"},
      {"a member of the wrong type", [&] { db_->ScriptResult(kTitle, R"([{"private":"x"}])"); }, "null"},
      {"a task of the wrong type", [&] { db_->ScriptResult(kTitle, R"([{"tasks":[{"id":1}]}])"); }, "null"},
      {"JSON null", [&] { db_->ScriptResult(kTitle, "null"); }, "null"},
      {"an empty list", [&] { db_->ScriptResult(kTitle, "[]"); }, "[]"},
      {"a raise", [&] { db_->ScriptRaise(kTitle, "нет"); }, "[]"},
      {"no row", [&] { SetText(kTitle, "select 'x'::text as tasks where false"); }, "null"},
      {"no such column", [&] { SetText(kTitle, "select '[]'::text as other"); }, "null"},
      {"no text", [&] { SetText(kTitle, ""); }, "[]"},
  };
  for (const auto& c : cases) {
    // Drops what the previous case scripted. The cases that replace the text through SetText stand
    // last in the table, after every case that scripts a result.
    db_->ClearScripts();
    c.script();
    auto r = As("GET", "/api/v2/tasks");
    // The code is 0 even when the database raises or the text is empty. Those two give [], while a
    // result of the wrong shape, a missing row or a missing column gives null.
    EXPECT_EQ(r.Code(), 0) << c.name;
    EXPECT_EQ(Json(r.Result()), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarvik::testing
