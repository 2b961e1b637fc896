/*
 * Checks the JSON envelope of server answers by calling the response functions on a FakeContext
 * and comparing what it recorded. One parameterised test runs a table of cases, each a call with
 * the exact status, body and chain state it must give. Separate tests cover a client that has
 * gone, a result that cannot be encoded and the description texts. No two tests share a context,
 * so their order does not matter.
 */
#include "internal/server/response/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/internal/server/response/fake_context.h"

namespace tarvik::response {
namespace {

using testing::FakeContext;
namespace json = boost::json;

// One row of the table. The body is compared as a whole string, so key order and spacing count:
// code first, then msg, then result or errors.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::function<void(FakeContext&)> answer;
  int status;
  const char* body;
  bool aborted;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Envelope : public ::testing::TestWithParam<Case> {};

TEST_P(Envelope, WritesStatusBodyAndChainState) {
  FakeContext c;
  GetParam().answer(c);
  EXPECT_EQ(c.status, GetParam().status);
  EXPECT_EQ(c.body, GetParam().body);
  EXPECT_EQ(c.aborted, GetParam().aborted);
  EXPECT_EQ(c.content_type, "application/json; charset=utf-8");
}

// One error made of two. Passed as a single list entry it must come out as two, "x" and "y", just
// as separate errors do.
global::Error Joined() { return global::Error::Join({global::Error("x"), global::Error("y")}); }

// An empty message drops the msg key and a missing result drops result, while null, 0 or an empty
// list is still written. Codes from 4000 up end the chain, yet the HTTP status stays 200 except in
// the 401 and 422 rows. A later option replaces an earlier one of its kind: error lists "one" and
// "two" give only "two".
INSTANTIATE_TEST_SUITE_P(
    Answers, Envelope,
    ::testing::Values(
        Case{"DefaultNoResult", [](FakeContext& c) { Default(c); }, 200, R"({"code":0})", false},
        Case{"DefaultEmptyList", [](FakeContext& c) { Default(c, json::array{}); }, 200, R"({"code":0,"result":[]})", false},
        Case{"DefaultNull", [](FakeContext& c) { Default(c, json::value(nullptr)); }, 200, R"({"code":0,"result":null})", false},
        Case{"DefaultZeroAndEmptyText", [](FakeContext& c) { Default(c, json::object{{"a", 0}, {"b", ""}}); }, 200,
             R"({"code":0,"result":{"a":0,"b":""}})", false},
        Case{"SuccessEmptyMessage", [](FakeContext& c) { Success(c, "", json::value(5)); }, 200, R"({"code":1000,"result":5})", false},
        Case{"Warning", [](FakeContext& c) { Warning(c, "осторожно", std::nullopt); }, 200, R"({"code":2000,"msg":"осторожно"})", false},
        Case{"Info", [](FakeContext& c) { SendInfo(c, "i", json::value(1.25)); }, 200, R"({"code":3000,"msg":"i","result":1.25})", false},
        Case{"Error", [](FakeContext& c) { Error(c, "плохо"); }, 200, R"({"code":4000,"msg":"плохо"})", true},
        Case{"ErrorConnect", [](FakeContext& c) { ErrorConnect(c); }, 200,
             R"({"code":4001,"msg":"Возникла ошибка при подключении к базе данных"})", true},
        Case{"ErrorConnectMessageOption", [](FakeContext& c) { ErrorConnect(c, {WithMessage("свой")}); }, 200,
             R"({"code":4001,"msg":"свой"})", true},
        Case{"ErrorConnectCodeOption", [](FakeContext& c) { ErrorConnect(c, {WithCode(ResponseCode::CodeErrorQuery)}); }, 200,
             R"({"code":4002,"msg":"Возникла ошибка при подключении к базе данных"})", true},
        Case{"ErrorUnauthorized", [](FakeContext& c) { ErrorUnauthorized(c); }, 401, R"({"code":4003,"msg":"Не авторизован"})", true},
        Case{"ErrorWrongParams", [](FakeContext& c) { SendErrWrongParams(c, "Переданы неверные параметры", {global::Error("f")}); }, 422,
             R"({"code":4005,"msg":"Переданы неверные параметры","errors":["f"]})", true},
        Case{"ErrorWrongJson", [](FakeContext& c) { ErrorWrongJson(c); }, 422, R"({"code":4006,"msg":"Предоставлен недопустимый json"})", true},
        Case{"SendErrQueryNoTexts", [](FakeContext& c) { SendErrQuery(c); }, 200,
             R"({"code":4002,"msg":"Возникла ошибка при выполнении запроса"})", true},
        Case{"SendErrQueryTexts", [](FakeContext& c) { SendErrQuery(c, {"a", "b"}); }, 200, R"({"code":4002,"msg":"a,b"})", true},
        Case{"JoinedErrorGivesMembers", [](FakeContext& c) { SendErr(c, "m", {Joined()}); }, 200,
             R"({"code":4000,"msg":"m","errors":["x","y"]})", true},
        Case{"TwoPlainErrors", [](FakeContext& c) { SendErr(c, "m", {global::Error("p"), global::Error("q")}); }, 200,
             R"({"code":4000,"msg":"m","errors":["p","q"]})", true},
        Case{"SecondErrorListReplacesFirst",
             [](FakeContext& c) { Error(c, "m", {WithErrors({global::Error("one")}), WithErrors({global::Error("two")})}); }, 200,
             R"({"code":4000,"msg":"m","errors":["two"]})", true},
        Case{"MaintenanceWithMessage", [](FakeContext& c) { ErrorMaintenance(c, {"Обновление", true, ""}); }, 200,
             R"({"code":4007,"msg":"Обновление","result":{"msg":"Обновление","running":true,"should_start":"0001-01-01T00:00:00Z"}})", true},
        Case{"MaintenanceEmptyMessage", [](FakeContext& c) { ErrorMaintenance(c, {"", false, "2026-12-21T18:00:00+03:00"}); }, 200,
             R"({"code":4007,"result":{"msg":"","running":false,"should_start":"2026-12-21T18:00:00+03:00"}})", true},
        Case{"RefreshRefusalBuiltFromOptions",
             [](FakeContext& c) {
               Abort(c, {WithStatus(401), WithCode(ResponseCode::CodeErrorUnauthorized), WithMessage("Не аутентифицирован"),
                         WithErrors({global::Error("token revoked")})});
             },
             401, R"({"code":4003,"msg":"Не аутентифицирован","errors":["token revoked"]})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nobody is left to read the answer, but the chain must still end, or later handlers would run
// after the error.
TEST(EnvelopeGoneClient, ErrorAnswerWritesNothingButEndsChain) {
  FakeContext c;
  c.gone = true;
  ErrorQuery(c);
  EXPECT_EQ(c.writes, 0);
  EXPECT_TRUE(c.aborted);
}

// Unlike ErrorQuery above, Default ignores the gone flag: it writes once and leaves the chain
// running.
TEST(EnvelopeGoneClient, PlainAnswerIsStillWritten) {
  FakeContext c;
  c.gone = true;
  Default(c, json::value(1));
  EXPECT_EQ(c.writes, 1);
  EXPECT_FALSE(c.aborted);
}

// NaN has no JSON form. The answer still goes out once with status 200 but an empty body; the
// failure shows in the recorded error and in the ended chain, which Success otherwise leaves
// running.
TEST(EnvelopeEncoding, UnencodableResultGivesEmptyBodyAndEndsChain) {
  FakeContext c;
  Success(c, "ok", json::value(std::nan("")));
  EXPECT_EQ(c.writes, 1);
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.body, "");
  EXPECT_TRUE(c.aborted);
  EXPECT_NE(c.recorded_error, "");
}

// These texts do not stand in for an empty message: MaintenanceEmptyMessage above expects no
// top-level msg.
TEST(EnvelopeCodes, DescriptionsAsDocumented) {
  EXPECT_EQ(CodeDescription(ResponseCode::CodeErrorBodyEmpty), "Отсутствует тело запроса");
  EXPECT_EQ(CodeDescription(ResponseCode::CodeErrorMaintenance), "Активирован режим обслуживания");
}

}  // namespace
}  // namespace tarvik::response
