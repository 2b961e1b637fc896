// POST /ext/pdm: the body registered as received, processed at once, the database's JSON answered.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/credentials_kit.h"

namespace tarvik::testing {
namespace {

// The same names serve to script a database function's outcome and to look up the calls made to
// it, so they must match what the route calls.
constexpr const char* kRegister = "ppdm.register_pdm_task";
constexpr const char* kProcess = "ppdm.diag_and_create_objects";

class ProductData : public CredentialsTest {
protected:
  void SetUp() override {
    Open("pdm");
    user_ = kit_->Employee("Сидоров", "sidorov", "p");
    bearer_ = kit_->Bearer(user_, kit_->OpenFamily(user_));
  }
  Reply Send(const std::string& body) { return kit_->Call("POST", "/ext/pdm", body, {bearer_}); }
  // Gives an empty string when the header is absent, which makes the caller's prefix check fail
  // instead of passing by accident. The name is compared case-sensitively.
  static std::string ContentType(const Reply& r) {
    for (const auto& [k, v] : r.headers) {
      if (k == "Content-Type") return v;
    }
    return {};
  }
  std::string Tasks() { return db_->Scalar("select count(*) from ppdm.test_task"); }

  std::string user_;
  httpserver::Header bearer_;
};

TEST_F(ProductData, TheBodyIsRegisteredAsReceivedAndTheAnswerIsTheDatabasesText) {
  // The scripted object has "created" first while the expected answer has "ids" first. That is how
  // PostgreSQL prints jsonb, shorter keys before longer ones, so parsing and rewriting the answer
  // in the server would show up as a difference.
  db_->ScriptResult(kProcess, R"({"created": 3, "ids": ["a", "b"]})");
  for (const std::string body : {R"({"a":1})", "not json", "  {\"x\" : \"кириллица\"}  "}) {
    // Drops the calls of the previous body so that the size checks below can expect exactly one;
    // the scripted result stays in force for all three bodies.
    db_->ClearCalls();
    auto r = Send(body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(ContentType(r).rfind("application/json", 0), 0u) << ContentType(r);
    EXPECT_EQ(r.raw, R"({"ids": ["a", "b"], "created": 3})") << "the text as the database wrote it";
    auto reg = db_->Calls(kRegister);
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(boost::json::parse(reg[0]).at("j1").as_string(), body);
    EXPECT_EQ(boost::json::parse(reg[0]).at("id_pers").as_string(), user_);
    auto diag = db_->Calls(kProcess);
    ASSERT_EQ(diag.size(), 1u);
    // Rows of the earlier bodies remain in the table, so the highest id is the task this request
    // registered. It is read as text because the call carries id_log_task as a string.
    auto task = db_->Scalar("select max(id)::text from ppdm.test_task");
    EXPECT_EQ(Json(boost::json::parse(diag[0])), Json(boost::json::object{{"id_pers", user_}, {"id_log_task", task}}));
    EXPECT_EQ(db_->Scalar("select body from ppdm.test_task where id = $1::bigint", {task}), body);
  }
}

TEST_F(ProductData, FailuresOfEachStepAreAnsweredAndARegisteredTaskStays) {
  db_->ScriptRaise(kRegister, "очередь недоступна");
  auto r = Send("{}");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка регистрации данных к обработке");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"очередь недоступна"});
  // A null from registration is answered like a raised error. The check after it covers both
  // requests: processing is not called without a registered task.
  db_->ScriptNull(kRegister);
  r = Send("{}");
  EXPECT_EQ(r.Msg(), "Ошибка регистрации данных к обработке");
  EXPECT_TRUE(db_->Calls(kProcess).empty());

  // Registration has to work again before a processing failure can be reached. The two requests
  // above left no row, so the count of 1 below belongs to this request alone.
  db_->ClearScripts();
  db_->ScriptRaise(kProcess, "неизвестное изделие");
  r = Send("{}");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка обработки полученных данных");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"неизвестное изделие"});
  EXPECT_EQ(Tasks(), "1") << "no transaction: the registered task is kept";
  db_->ScriptNull(kProcess);
  EXPECT_EQ(Send("{}").Msg(), "Ошибка обработки полученных данных");
}

// The request carries no bearer header, so it must be turned away before the body is registered.
TEST_F(ProductData, NoTokenNoEntry) {
  auto r = kit_->Call("POST", "/ext/pdm", "{}");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Code(), 4003);
  EXPECT_TRUE(db_->Calls(kRegister).empty());
}

}  // namespace
}  // namespace tarvik::testing
