// State changes through both route tables with the real middlewares: the checks, the annulment
// dialogue, the two forms of the transition and its answers; and a transition that outlives the
// time limit of its route.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "internal/server/doc/set_state.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/middleware/time_limit.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

// These tests insert no object for this id; they judge a transition by the arguments recorded for
// kFn, not by any change to the document.
constexpr const char* kDoc = "5e700000-0000-4000-8000-00000000a001";
constexpr const char* kState = "5e700000-0000-4000-8000-00000000a0e1";
// The trailing space matters: a database message is expected as this heading plus its text, while
// a failure without a message gives the same words with no tags and no space.
constexpr const char* kHeading = "[h5]при переводе на другой этап документооборота[/h5] ";
// One name serves both to script the function's result and to look up its recorded calls, so an
// empty Calls(kFn) proves that no transition was attempted.
constexpr const char* kFn = "pobj.object_status_new";

class SetState : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("set_state"); }
  Reply Post(const std::string& body, const std::string& doc = kDoc, const std::string& base = "/api/v2") {
    return As("POST", base + "/documents/" + doc + "/set-state", body);
  }
  // The strings are pasted in unescaped, so a state or reason holding a quote or a backslash would
  // break the JSON. "accepted" is written as a bare boolean because a string there is refused.
  static std::string Body(const std::string& state, const std::string& reason = "", bool accepted = false) {
    return R"({"id":")" + state + R"(","reason":")" + reason + R"(","accepted":)" + (accepted ? "true" : "false") + "}";
  }
  const std::string annul_ = std::string(doc::kAnnulledState);
};

TEST_F(SetState, TheDocumentIdIsCheckedBeforeTheBody) {
  for (const auto& base : kBothVersions) {
    // Both the id and the body are wrong here; getting 4005 rather than 4006 is what shows the
    // order of the checks.
    auto r = Post("not json", "x", base);
    EXPECT_EQ(r.status, 422) << base;
    EXPECT_EQ(r.raw, R"({"code":4005,"msg":"Неправильный идентификатор документа"})") << base;
    // Now the id is good and "accepted" has the wrong type. The single error also shows that "a",
    // though no UUID, is not reported by the body check.
    auto wrong = Post(R"({"id":"a","accepted":"yes"})", kDoc, base);
    EXPECT_EQ(wrong.status, 422) << base;
    EXPECT_EQ(wrong.Code(), 4006) << base;
    EXPECT_EQ(wrong.Errors().size(), 1u) << base;
  }
  EXPECT_TRUE(db_->Calls(kFn).empty());
}

TEST_F(SetState, AnAnnulmentIsConfirmedFirst) {
  // The scripted dialogue carries an extra "more" field, which the expected answer lacks: the
  // named fields are copied one by one, not the whole object.
  db_->ScriptResult("Подтверждение аннулирования",
                    R"({"dlg":{"type":"confirm","title":"Аннулировать?","text":"Документ будет аннулирован",)"
                    R"("ok_label":"Да","cancel_label":"Нет","more":1}})");
  for (const auto& base : kBothVersions) {
    auto r = Post(Body(annul_), kDoc, base);
    EXPECT_EQ(r.raw, R"({"code":0,"result":{"dlg":{"type":"confirm","title":"Аннулировать?",)"
                     R"("text":"Документ будет аннулирован","ok_label":"Да","cancel_label":"Нет"}}})")
        << base;
  }
  EXPECT_TRUE(db_->Calls(kFn).empty());

  // A dialogue that is no JSON leaves its texts empty; a failing one is a failed query.
  SetText("Подтверждение аннулирования", "select 'not json'");
  EXPECT_EQ(Post(Body(annul_)).raw,
            R"({"code":0,"result":{"dlg":{"type":"","title":"","text":"","ok_label":"","cancel_label":""}}})");
  // Division by zero fails when the query runs, so this covers a database error rather than an
  // unreadable dialogue.
  SetText("Подтверждение аннулирования", "select 1/0");
  auto failed = Post(Body(annul_));
  EXPECT_EQ(failed.Code(), 4002);
  EXPECT_EQ(failed.Msg(), "Ошибка при работе с базой данных");
  EXPECT_EQ(failed.Errors().size(), 1u);
  EXPECT_TRUE(db_->Calls(kFn).empty());

  // Confirmed, it is a transition like any other.
  EXPECT_EQ(Post(Body(annul_, "", true)).raw, R"({"code":0,"result":null})");
  // The calls were not cleared during the test, so exactly one means that none of the unconfirmed
  // requests above reached the function.
  EXPECT_EQ(db_->Calls(kFn).size(), 1u);
}

TEST_F(SetState, TheReasonChoosesTheForm) {
  for (const auto& base : kBothVersions) {
    // Without this the second base would find four calls, and indexes 0 and 1 would still be those
    // of the first base.
    db_->ClearCalls();
    ASSERT_EQ(Post(Body(kState), kDoc, base).raw, R"({"code":0,"result":null})") << base;
    ASSERT_EQ(Post(Body(kState, "по просьбе"), kDoc, base).raw, R"({"code":0,"result":null})") << base;
    auto calls = db_->Calls(kFn);
    ASSERT_EQ(calls.size(), 2u) << base;
    const std::string common = std::string(R"("id_obj":")") + kDoc + R"(","id_state":")" + kState + R"(","userId":")" + user_ + R"(")";
    // Parsed objects are compared, so key order is irrelevant. An empty reason must leave the key
    // out altogether, not send an empty string.
    EXPECT_EQ(boost::json::parse(calls[0]), boost::json::parse("{" + common + "}")) << base;
    EXPECT_EQ(boost::json::parse(calls[1]), boost::json::parse("{" + common + R"(,"reason":"по просьбе"})")) << base;
  }
}

TEST_F(SetState, TheAnswers) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string state;
    int64_t code;
    std::string msg;
    size_t errors;
  };
  // NULL and an empty string both mean the transition was made; other text is a refusal with 4000.
  // A raised message is shown after the heading, but the text raised with 42000 must appear
  // neither in the message nor in the errors.
  const Case cases[] = {
      {"made (NULL)", [] {}, kState, 0, "", 0},
      {"made (empty)", [&] { db_->ScriptResult(kFn, R"("")"); }, kState, 0, "", 0},
      {"refused", [&] { db_->ScriptResult(kFn, R"("X")"); }, kState, 4000, std::string(kHeading) + "X", 0},
      {"a message", [&] { db_->ScriptRaise(kFn, "M"); }, kState, 4002, std::string(kHeading) + "M", 1},
      {"another failure", [&] { db_->ScriptRaise(kFn, "сбой", "42000"); }, kState, 4002,
       "при переводе на другой этап документооборота", 0},
      {"a state that is no UUID", [] {}, "x", 4002, "при переводе на другой этап документооборота", 0},
  };
  for (const auto& k : cases) {
    // Scripts persist between requests; clearing them first keeps one case's result out of the
    // next, notably those with an empty script.
    db_->ClearScripts();
    k.script();
    auto r = Post(Body(k.state));
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << r.raw;
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
    EXPECT_EQ(r.Errors().size(), k.errors) << k.name;
    if (k.code == 0) {
      EXPECT_EQ(r.raw, R"({"code":0,"result":null})") << k.name;
    }
  }
  // A function that answers no row.
  db_->Exec("drop function pobj.object_status_new(uuid, uuid, text)");
  // PostgreSQL cannot change a function's return type in place, hence the drop before it. "where
  // false" yields zero rows, which counts as a failure, unlike one row holding NULL.
  db_->Exec(R"(create function pobj.object_status_new(p_obj uuid, p_state uuid, p_user text)
    returns setof text language sql as $$ select 'x' where false $$)");
  auto none = Post(Body(kState));
  EXPECT_EQ(none.raw, R"({"code":4000,"msg":"при переводе на другой этап документооборота"})");
}

TEST_F(SetState, ATransitionOutlivesTheTimeLimit) {
  using namespace std::chrono_literals;
  auto& program = kit_->Program();
  httpserver::Router router;
  router.Use(middleware::ClientInfo(nullptr));
  auto g = router.Group("/api/v2/documents", {program.RequiresAuth(), program.NoMaint()});
  // The limit is passed ahead of the handler so that it wraps it. A router is built by hand here
  // to have a limit as short as 200 ms.
  g.POST("/:idDoc/set-state", middleware::TimeLimit(200ms, "Процесс выполняется слишком долго"), doc::SetState(program));
  // The delay must last longer than the 200 ms limit, or the handler would answer first and the
  // time limit would go untested.
  db_->ScriptResult("pobj.object_status_new sleep", "1");

  const auto t0 = std::chrono::steady_clock::now();
  auto r = ServeOn(router, {"POST", std::string("/api/v2/documents/") + kDoc + "/set-state",
                            {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, Body(kState), kDefaultIP});
  // The bound leaves 700 ms of slack over the limit for a slow machine, yet is meant to fail if
  // the answer waited for the transition.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_EQ(r.raw, R"({"code":4000,"msg":"Процесс выполняется слишком долго"})");
  EXPECT_TRUE(db_->Calls(kFn).empty());
  // The transition was not cancelled: it completes in the database after the answer.
  for (int i = 0; i < 100 && db_->Calls(kFn).empty(); ++i) std::this_thread::sleep_for(50ms);
  // The loop above waits at most 100 times 50 ms, five seconds, and stops at the first recorded
  // call. It also keeps the fixture alive while the transition is still running.
  EXPECT_EQ(db_->Calls(kFn).size(), 1u);
}

}  // namespace
}  // namespace tarvik::testing
