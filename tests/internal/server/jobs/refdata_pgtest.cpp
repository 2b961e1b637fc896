// The reference-data jobs on a real database against a scripted service and a forward proxy on
// 127.0.0.1: the requests sent, the texts handed to the database functions, and every failure.
#include <gmock/gmock.h>

#include <cstdlib>

#include "internal/server/jobs/refdata.h"
#include "tests/internal/server/jobs/jobs_kit.h"
#include "tests/support/fake_http.h"

namespace tarvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the bank and currency jobs against a scripted HTTP service and checks the requests sent,
// the JSON texts handed to the database functions and the lines logged. SetUp points both settings
// rows at the service; a test then alters columns through Settings, scripts an answer, calls Banks
// or Rates, and reads the results back with Requests, Sent, CalledFunctions or Errors. Requests
// and recorded calls add up over a test, so counts cover all its runs unless the log is cleared in
// between.
constexpr const char* kBanksPath = "/api/v1/banks";
constexpr const char* kRatesPath = "/api/v1/exchange-rates";
// Listed in the order the job calls them, which the tests compare directly. The indexes matter
// too: 0 receives actBanks, 1 delBanks and 2 regions.
const std::vector<std::string> kBankFunctions{"pbnk.create_or_update_from_jsonb", "pbnk.annul_from_jsonb",
                                              "pspr.create_or_update_from_jsonb"};

class Refdata : public JobsTest {
protected:
  void SetUp() override {
    // Done before any request, so that proxy variables in the environment of the machine cannot
    // decide the route.
    ClearProxyEnvironment();
    Open("jobs_refdata");
    // The job replaces the path "/x" with its own and keeps the query, so the service sees
    // "/api/v1/banks?b=1".
    Settings("banks", "url", service_.Base() + "/x?b=1");
    Settings("currency", "url", service_.Base());
  }
  // The column name is joined into the statement because a parameter cannot stand for an
  // identifier; kind and value are bound. Without a row of that kind the update changes nothing.
  void Settings(const std::string& kind, const std::string& column, const std::string& value) {
    db_->Exec("update test_refdata_settings set " + column + " = $2 where kind = $1", {kind, value});
  }
  // The texts the functions received, in the order of the calls.
  std::vector<std::string> Sent(const std::string& fn) {
    std::vector<std::string> out;
    // A SQL NULL argument comes out as "<NULL>", which keeps it apart from the text "null" that
    // the jobs send for a missing key.
    for (const auto& row : db_->Query("select args->>'p_js' from test_calls where fn = $1 order by id", {fn}))
      out.push_back(row[0].value_or("<NULL>"));
    return out;
  }
  std::vector<std::string> CalledFunctions() {
    std::vector<std::string> out;
    for (const auto& row : db_->Query("select fn from test_calls order by id")) out.push_back(*row[0]);
    return out;
  }
  std::vector<std::string> Errors() const { return MessagesAt(*program_->lines, logging::Level::Error); }
  std::vector<std::string> Lines() const { return program_->lines->Messages(); }
  void Banks() { jobs::UpdateBanks(*program_, "", "main"); }
  void Rates(const std::string& payload) { jobs::UpdateCurrency(*program_, payload, "main"); }

  // Belongs to the fixture, so every test starts with a new service and an empty request list.
  ScriptedService service_;
};

TEST_F(Refdata, BanksAreFetchedWithTheTokenAndHandedOnInOrder) {
  Settings("banks", "token", "T");
  service_.Set(kBanksPath, {200, R"({"actBanks":[{"PtType":"20","Name":"Банк","bic":"044525225","CntrCd":"RU",
      "Rgn":"45","Nnp":"Москва","Tnp":"г","Adr":"ул. 1","DateIn":"2000-01-01","CorrAcc":"","Unknown":"u"}],
      "delBanks":[{"BIC":"1","CorrAcc":"301"}],"regions":[{"Code":"45","Name":"Москва","Capital":"Москва"}]})"});
  Banks();
  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/banks?b=1");
  EXPECT_EQ(seen[0].Header("Authorization"), "Token T");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  EXPECT_EQ(CalledFunctions(), kBankFunctions);
  // The rows are rebuilt, not passed through: "bic" is matched regardless of case and written as
  // "BIC", while the empty CorrAcc and the unknown key are dropped.
  EXPECT_THAT(Sent(kBankFunctions[0]),
              ElementsAre(R"([{"PtType":"20","Name":"Банк","BIC":"044525225","CntrCd":"RU","Rgn":"45","Nnp":"Москва",)"
                          R"("Tnp":"г","Adr":"ул. 1","DateIn":"2000-01-01"}])"));
  // Here, unlike in the active banks, fields absent from the answer are written as empty strings.
  EXPECT_THAT(Sent(kBankFunctions[1]),
              ElementsAre(R"([{"PtType":"","DateOut":"","Nnp":"","Tnp":"","Name":"","BIC":"1","CorrAcc":"301"}])"));
  EXPECT_THAT(Sent(kBankFunctions[2]), ElementsAre(R"([{"Code":"45","Name":"Москва","Capital":"Москва"}])"));
  EXPECT_TRUE(Errors().empty());
  auto entries = program_->lines->Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].message, "payload: ");
  // The log name differs from the function name UpdateBanks; the currency job likewise logs as
  // UpdateExchangeRate.
  EXPECT_THAT(FieldValues(entries[0]), ElementsAre("scheduler", "main", "UpgradeBIC"));
}

TEST_F(Refdata, NotTheReferenceServicesRowOrNoRowSendsNothing) {
  Settings("banks", "id_service", "00000000-0000-0000-0000-000000000000");
  Banks();
  db_->Exec("delete from test_refdata_settings where kind = 'currency'");
  Rates("");
  EXPECT_TRUE(service_.Requests().empty());
  // Both runs end normally: a missing or foreign settings row is no error and adds no line of its
  // own.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"payload: ", "Start execute", "End execute", "payload: ",
                                               "Start execute", "End execute"}));

  // With the expected id back in place the same call does send a request, which ties the silence
  // above to the id.
  Settings("banks", "id_service", std::string(jobs::kReferenceServiceId));
  Banks();  // no token: no Authorization
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_FALSE(service_.Requests()[0].Has("Authorization"));
}

TEST_F(Refdata, RatesAskForTheDayWithTheStoredQuerySorted) {
  Settings("currency", "url", service_.Base() + "/old/path?z=1&a=2");
  service_.Set(kRatesPath, {200, R"({"onDate":"2024-02-29","valuteData":[{"id":"R01235","code":"840","chCode":"USD",
      "nom":1,"name":"Доллар США","names":"Доллары","curs":86.6,"unitRate":86.6}]})"});
  Rates(R"({"onDate":"2024-02-29"})");
  Settings("currency", "url", service_.Base());
  Rates("");
  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The stored path is replaced, then date joins the stored parameters and all are sorted by key:
  // z=1&a=2 becomes a, date, z.
  EXPECT_EQ(seen[0].target, "/api/v1/exchange-rates?a=2&date=2024-02-29&z=1");
  // An empty payload still sends the date parameter, with no value.
  EXPECT_EQ(seen[1].target, "/api/v1/exchange-rates?date=");
  EXPECT_THAT(Sent("pval.save_curs_from_vns"),
              ElementsAre(R"({"onDate":"2024-02-29","valuteData":[{"id":"R01235","code":"840","chCode":"USD","nom":1,)"
                          R"("name":"Доллар США","names":"Доллары","curs":86.6,"unitRate":86.6}]})",
                          ::testing::_));
  EXPECT_THAT(FieldValues(program_->lines->Entries()[0]), ElementsAre("scheduler", "main", "UpdateExchangeRate"));
}

TEST_F(Refdata, APayloadThatDoesNotDecodeTakesNoConnection) {
  // A copy, so the edits below leave "main" untouched and push_back cannot invalidate it.
  auto down = config_->Opts().Databases.front();
  down.Id = "down";
  // Nothing listens on this port, so an attempt to connect would add its own error line.
  down.Port = ClosedPort();
  config_->Opts().Databases.push_back(down);
  jobs::UpdateCurrency(*program_, "x", "down");
  EXPECT_EQ(Errors().size(), 1u);  // the decoding only, no connection line
  EXPECT_THAT(Errors(), ElementsAre(Not(HasSubstr("Ошибка подключения"))));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(Refdata, AnAnswerWithoutTheKeysStillCallsTheFunctions) {
  service_.Set(kBanksPath, {200, R"({"detail":"x"})"});
  service_.Set(kRatesPath, {200, R"({"detail":"x"})"});
  Banks();
  Rates("");
  EXPECT_EQ(Sent(kBankFunctions[0]), std::vector<std::string>{"null"});
  EXPECT_EQ(Sent(kBankFunctions[1]), std::vector<std::string>{"null"});
  EXPECT_EQ(Sent(kBankFunctions[2]), std::vector<std::string>{"null"});
  // The currency object is rebuilt even when both keys are missing, with an empty date and a null
  // list, whereas the bank functions get a bare null.
  EXPECT_EQ(Sent("pval.save_curs_from_vns"), std::vector<std::string>{R"({"onDate":"","valuteData":null})"});
}

TEST_F(Refdata, AnswersThatAreNoDataWriteNothing) {
  // nom must be a JSON integer, so 1.5 and "1" both fail, naming the field. The 500 case has a
  // decodable body to show that the status alone rejects it. An empty error text matches any
  // message, leaving just the count of one to check.
  struct Case {
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {200, R"({"valuteData":[{"nom":1.5}]})", "RCurrency.nom"},
      {200, R"({"valuteData":[{"nom":"1"}]})", "RCurrency.nom"},
      {200, "<html>", ""},
      {500, R"({"onDate":"2024-01-01","valuteData":[]})", "status 500"},
      {404, "", "status 404"},
  };
  for (const auto& c : cases) {
    program_->lines->Clear();
    service_.Set(kRatesPath, {c.status, c.body});
    Rates("");
    EXPECT_THAT(Errors(), ElementsAre(HasSubstr(c.error))) << c.body;
  }
  // Calls are never cleared in the loop, so this one check covers all the cases.
  EXPECT_TRUE(CalledFunctions().empty());
}

TEST_F(Refdata, AFailedBankFunctionStopsTheOthers) {
  db_->ScriptRaise(kBankFunctions[0], "банки не приняты");
  // Empty lists would still lead to all three calls, so the single call recorded below is due to
  // the raised error. A call that raises is recorded too.
  service_.Set(kBanksPath, {200, R"({"actBanks":[],"delBanks":[],"regions":[]})"});
  Banks();
  EXPECT_EQ(CalledFunctions(), std::vector<std::string>{kBankFunctions[0]});
  EXPECT_THAT(Errors(), ElementsAre(HasSubstr("банки не приняты")));
}

TEST_F(Refdata, AProxyGetsTheRequestsWithItsCredentials) {
  // The proxy answers the plain request itself with this body, which is why the service sees
  // nothing and yet a bank list arrives.
  FakeProxy proxy(R"({"actBanks":[]})");
  Settings("banks", "proxy_type", "http");
  Settings("banks", "proxy_host", "127.0.0.1");
  Settings("banks", "proxy_port", std::to_string(proxy.Port()));
  Settings("banks", "proxy_login", "L");
  Settings("banks", "proxy_password", "W");
  Banks();
  // An https address makes the client ask for a tunnel with CONNECT, naming host and port without
  // path or query.
  Settings("banks", "url", "https://127.0.0.1:" + std::to_string(service_.Port()));
  Banks();
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].requestLine, "GET http://127.0.0.1:" + std::to_string(service_.Port()) + "/api/v1/banks?b=1 HTTP/1.1");
  // Base64 of "L:W", the login and password joined by a colon.
  EXPECT_EQ(seen[0].proxyAuthorization, "Basic TDpX");
  EXPECT_EQ(seen[1].requestLine, "CONNECT 127.0.0.1:" + std::to_string(service_.Port()) + " HTTP/1.1");
  EXPECT_EQ(seen[1].proxyAuthorization, "Basic TDpX");
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(Sent(kBankFunctions[0]), std::vector<std::string>{"[]"});
  EXPECT_EQ(Errors().size(), 1u);  // the refused tunnel
}

TEST_F(Refdata, AHalfSetProxyIsNoProxyAndHalfCredentialsAreNone) {
  FakeProxy proxy;
  const std::string port = std::to_string(proxy.Port());
  // A type without a host, or a host without a type, goes direct. With both set but no password
  // the proxy is used without credentials.
  struct Case {
    const char* type;
    const char* host;
    const char* login;
    const char* password;
    bool viaProxy;
  } cases[] = {
      {"http", "", "", "", false},
      {"", "127.0.0.1", "", "", false},
      {"http", "127.0.0.1", "L", "", true},
  };
  // Each case writes every proxy column, so nothing carries over from the one before.
  for (const auto& c : cases) {
    Settings("banks", "proxy_type", c.type);
    Settings("banks", "proxy_host", c.host);
    Settings("banks", "proxy_port", port);
    Settings("banks", "proxy_login", c.login);
    Settings("banks", "proxy_password", c.password);
    Banks();
  }
  EXPECT_EQ(service_.Requests().size(), 2u);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].proxyAuthorization, "");
}

TEST_F(Refdata, BadSettingsSendNothingAndNoLineHoldsASecret) {
  // Distinctive values, so a match in the log can come from nothing but the setting itself.
  Settings("banks", "token", "token-secret-7");
  Settings("banks", "proxy_type", "http");
  Settings("banks", "proxy_host", "bad host");
  Settings("banks", "proxy_login", "L");
  Settings("banks", "proxy_password", "password-secret-7");
  Banks();
  EXPECT_EQ(Errors().size(), 1u);
  // Takes the token column out of the stored query text; the job then fails on the missing "Токен"
  // before sending a request.
  db_->Exec("update sys_sql set body = replace(body, 'token as \"Токен\", ', '') where name = 'ВИР для получения курса валют'");
  Rates("");
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_THAT(Errors()[1], HasSubstr("\"Токен\""));
  EXPECT_TRUE(service_.Requests().empty());

  // Transport failures: a closed port, directly and through a closed proxy.
  Settings("banks", "url", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  // The type is still "http" from above, so this run goes through the closed proxy; clearing the
  // type afterwards makes the next one go direct.
  Settings("banks", "proxy_host", "127.0.0.1");
  Settings("banks", "proxy_port", std::to_string(ClosedPort()));
  Banks();
  Settings("banks", "proxy_type", "");
  Banks();
  // One for the bad host, one for the missing column and two for transport. The log is not cleared
  // in this test, so the loop below searches the messages of all these runs, trace lines included.
  EXPECT_EQ(Errors().size(), 4u);
  for (const auto& e : program_->lines->Entries()) {
    EXPECT_THAT(e.message, Not(HasSubstr("token-secret-7")));
    EXPECT_THAT(e.message, Not(HasSubstr("password-secret-7")));
  }
}

}  // namespace
}  // namespace tarvik::testing
