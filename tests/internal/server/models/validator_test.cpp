/*
 * Checks payload validation from the single rule up to the bound request. A body is decoded first
 * and validated after that, and the two steps fail with different answer codes. The helpers turn a
 * validation result into a list of lines, so the tests can compare the number, order and wording
 * of the failures at once.
 */
#include <gtest/gtest.h>

#include "internal/server/models/bind.h"
#include "internal/server/models/payloads.h"

namespace tarvik::models {
namespace {

// Brings the three outcomes into one form: no failure gives an empty list, a single error one
// line, a joined error one line per member. The joined test comes first because a lone error is
// reported by its own message.
std::vector<std::string> Failures(const global::Status& st) {
  std::vector<std::string> out;
  if (st.ok()) return out;
  if (!st.error().IsJoined()) return {st.error().Message()};
  for (const auto& m : st.error().Members()) out.push_back(m.Message());
  return out;
}

// Decodes and then validates. A body that does not decode fails the test and returns a marker
// line, so it cannot pass for a payload without failures.
template <class T>
std::vector<std::string> Check(std::string_view body) {
  auto decoded = DecodeJson<T>(body);
  EXPECT_TRUE(decoded) << body;
  if (!decoded) return {"decode failed"};
  return Failures(Validator{}.Validate(*decoded));
}

// A well-formed hash, 64 lower-case hex digits, for cases where the hash is not the point.
const std::string kHash(64, 'a');

TEST(Validator, ReportsOneLinePerFailingFieldInFieldOrder) {
  EXPECT_EQ(Check<ChangeCredentialsPayload>("{}"),
            (std::vector<std::string>{"Code: Поле является обязательным (required)",
                                      "NewLogin: Поле является обязательным (required)",
                                      "NewPassHash: Неверный формат (sha256)"}));
  EXPECT_EQ(Check<LoginWithCardPayload>(R"({"cardCode":"7"})"),
            (std::vector<std::string>{"AgentId: Поле является обязательным (required)",
                                      "ComputerName: Поле является обязательным (required)"}));
  // Upper-case hex digits are refused, and so are 63 and 65 digits in the loop below: the length
  // must be exactly 64.
  EXPECT_EQ(Check<ChangePasswordPayload>(R"({"currHash":")" + std::string(64, 'A') + R"(","newHash":")" + kHash + "\"}"),
            (std::vector<std::string>{"CurrPassHash: Неверный формат (sha256)"}));
  for (size_t n : {63u, 65u}) {
    EXPECT_EQ(Check<ChangePasswordPayload>(R"({"currHash":")" + std::string(n, 'a') + R"(","newHash":")" + kHash + "\"}"),
              (std::vector<std::string>{"CurrPassHash: Неверный формат (sha256)"}));
  }
  // An empty id is reported by the uuid rule here, not as a missing field. The same id in upper
  // case fails in the next check, though its lower-case form passes further down.
  EXPECT_EQ(Check<LoginAsPayload>(R"({"userId":""})"), (std::vector<std::string>{"UserId: Неверный формат (uuid)"}));
  EXPECT_EQ(Check<LoginAsPayload>(R"({"userId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"),
            (std::vector<std::string>{"UserId: Неверный формат (uuid)"}));
  // Both failures of this field share one wording; just the rule in brackets tells a malformed
  // address from an empty one.
  EXPECT_EQ(Check<EmailSubscribePayload>(R"({"email":"x"})"),
            (std::vector<std::string>{"Email: Поле является обязательным (email)"}));
  EXPECT_EQ(Check<EmailSubscribePayload>(R"({"email":""})"),
            (std::vector<std::string>{"Email: Поле является обязательным (required)"}));
  // The mail API's payload has no message of its own and still reads in the message form.
  EXPECT_EQ(Check<GetFieldsPayload>(R"({"id_obj":""})"), (std::vector<std::string>{"IdObj:  (required)"}));
  EXPECT_EQ(Check<GetFieldsPayload>(R"({})"), (std::vector<std::string>{"IdObj:  (required)"}));
  EXPECT_EQ(Check<GetFieldsPayload>(R"({"id_obj":"abc"})"), (std::vector<std::string>{"IdObj:  (uuid)"}));
  // A name of three spaces passes, so the required rule looks for a non-empty text and does not
  // trim it.
  EXPECT_EQ(Check<CreateTokenPayload>(R"({"name":"   ","userPassword":")" + kHash + "\"}"), std::vector<std::string>{});
  EXPECT_EQ(Check<LoginAsPayload>(R"({"userId":"0f8fad5b-d9cb-469f-a165-70867728950e","other":1})"),
            std::vector<std::string>{});
  EXPECT_EQ(Check<EmailSubscribePayload>(R"({"email":"user.name+tag@mail.example.ru"})"), std::vector<std::string>{});
}

TEST(Validator, ChecksSingleValuesAgainstARuleText) {
  Validator v;
  EXPECT_TRUE(v.Var("0f8fad5b-d9cb-469f-a165-70867728950e", "required,uuid").ok());
  auto st = v.Var("", "required,uuid");
  ASSERT_FALSE(st);
  // A value checked without a payload has no field message, so the error names the failing rule.
  // The rules run in the order written: an empty text stops at "required" before "uuid" is tried.
  EXPECT_NE(st.error().Message().find("'required' tag"), std::string::npos);
  EXPECT_FALSE(v.Var("abc", "uuid"));
  EXPECT_FALSE(v.Var("abc", "nosuchrule"));  // a fault in the rules is an error, never a crash
}

TEST(Validator, NumericIsASignedDecimalWithAnOptionalFraction) {
  Validator v;
  // Twenty nines do not fit into 64 bits and still pass, so a caller that converts the text must
  // handle the range itself.
  for (const char* ok : {"0", "42", "-7", "+7", "1.5", "-0.25", "007", "99999999999999999999"})
    EXPECT_TRUE(v.Var(ok, "required,numeric").ok()) << ok;
  // The last entry holds digits of another script: the rule takes 0 to 9 and nothing else.
  for (const char* bad : {"", "-", "+", "1.", ".5", "1.2.3", "1e3", " 1", "1 ", "0x10", "abc", "١٢"})
    EXPECT_FALSE(v.Var(bad, "required,numeric").ok()) << bad;
  auto st = v.Var("x", "required,numeric");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("'numeric' tag"), std::string::npos);
}

// Makes a context with a body but without a router, so BindJSON can be called directly.
httpserver::Context Post(std::string body) {
  httpserver::Request r;
  r.method = "POST";
  r.target = "/api/v2/auth/login";
  r.body = std::move(body);
  return httpserver::Context(std::move(r), std::stop_token{});
}

// A body that is no JSON or has a member of the wrong kind gets code 4006; one that decodes but
// breaks the rules gets 4005. The status is 422 both times, so clients have to look at the code.
TEST(BindJSON, AnswersWrongJsonBeforeValidationAndWrongParamsAfter) {
  Validator v;
  struct Case {
    std::string body;
    int status;
    // Just the start of the answer is compared, which leaves the wording of the decoder's errors
    // free. The validation case gives its body in full.
    std::string code_prefix;
  };
  const std::vector<Case> cases = {
      {"", 422, R"({"code":4006,"msg":"Предоставлен недопустимый json","errors":[)"},
      {"[]", 422, R"({"code":4006,"msg":"Предоставлен недопустимый json","errors":[)"},
      {"{bad", 422, R"({"code":4006,)"},
      {R"({"login":5})", 422, R"({"code":4006,)"},
      {R"({"login":"","hash":"x"})", 422,
       R"j({"code":4005,"msg":"Переданы неверные параметры","errors":["Login: Поле является обязательным (required)","PassHash: Неверный формат (sha256)"]})j"},
  };
  for (const auto& c : cases) {
    auto ctx = Post(c.body);
    EXPECT_FALSE(BindJSON<LoginPayload>(ctx, v)) << c.body;
    EXPECT_EQ(ctx.Status(), c.status) << c.body;
    // BindJSON has answered and aborted by itself, so a handler simply returns when it gets
    // nothing back.
    EXPECT_TRUE(ctx.IsAborted()) << c.body;
    EXPECT_EQ(ctx.AnswerState().body.substr(0, c.code_prefix.size()), c.code_prefix) << ctx.AnswerState().body;
  }
  auto ok = Post(R"({"login":"ivanov","hash":")" + kHash + "\"}");
  auto bound = BindJSON<LoginPayload>(ok, v);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->Login, "ivanov");
  // On success the context stays untouched, and the handler is free to write its own answer.
  EXPECT_FALSE(ok.Written());
  EXPECT_FALSE(ok.IsAborted());
}

}  // namespace
}  // namespace tarvik::models
