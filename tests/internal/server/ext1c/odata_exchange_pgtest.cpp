// The 1C OData exchange through the routes that run it: the test requests of an exchange
// setting (its parameter 20004065) and of its table rows (column 20004073) against a scripted
// 1C stand-in, and documents pushed by 1C (POST /ext/docsync).

#include <gtest/gtest.h>

#include "pkg/global/base64.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/support/fake_http.h"

namespace tarvik::testing {
namespace {

// The row test puts this id in the URL and the settings test in the request body. In both, a
// successful answer has it as the key of its result, and the database queries get it as id_ovns.
constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000d108";
// These four titles are keys into the scripted database: results are scripted under them and
// recorded calls are looked up by them. The first two read the connection settings and the last
// two store the answer from 1C, so a title that changes in the server's queries has to change here
// too.
constexpr const char* kSettingSql = "Параметры подключения ОВНС example";
constexpr const char* kRowSql = "Параметры подключения ОВНС example к подстроке";
constexpr const char* kStoreSql = "ОВНС сохранить результат получения по example";
constexpr const char* kStoreRowSql = "ОВНС сохранить результат получения по example к подстроке";

class ODataExchange : public WorkspaceTest {
protected:
  void SetUp() override {
    ClearProxyEnvironment();
    OpenWorkspace("odata_exchange", 2);
    db_->Exec("insert into parameter (id_prmt, id_dct_type, config) values (20004073, 0, '{}')");
  }
  // Scripts one settings row. The JSON is put together by plain concatenation, so the arguments
  // must not need escaping. The row has no column for a request body, which is why the requests
  // are expected to arrive with an empty one.
  void Setting(const std::string& title, const std::string& url, const std::string& user, const std::string& method) {
    db_->ScriptResult(title, R"([{"url":")" + url + R"(","user_name":")" + user + R"(","pwd":"секрет","http_method":")" +
                                 method + R"("}])");
  }
  // The path names the document as "x" and the real id goes in id_obj. The check of id_ovns
  // against kDoc therefore shows that the id is taken from the body.
  Reply Test() {
    return As("POST", "/api/v2/documents/x/params/1/save-param",
              std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"20004065","value":"go"})");
  }
  // Here the document comes from the path, while row r7 and the column come from the body.
  Reply RowTest() {
    return As("POST", std::string("/api/v3/documents/") + kDoc + "/tables/20004070/save-param",
              R"({"id_param":"20004070","id_row":"r7","id_col":"20004073","value":"go"})");
  }
  // Builds the expected success answer: Under("{}") gives code 0 and a result whose single key is
  // kDoc with an empty object as its value.
  std::string Under(const std::string& object) { return std::string(R"({"code":0,"result":{")") + kDoc + R"(":)" + object + "}}"; }

  ScriptedService onec_;
};

TEST_F(ODataExchange, TheSettingsTestRequestAndWhatComesOfItsAnswer) {
  const std::string url = onec_.Base() + "/odata/Catalog";
  // The store member scripts what the storing query returns or raises, and null leaves it
  // unscripted. The stored flag says whether that query is expected to run at all, which is
  // separate from whether the answer is a success.
  struct Case {
    const char* name;
    std::string user, method;
    int status;
    std::string body;
    std::function<void()> store;
    std::string answer;
    bool stored;
  };
  const std::string fetch = "Ошибка при извлечении данных из 1С ";
  // The first failing step decides the answer. A bad method or a missing user stops before the
  // request, and an empty, failed or odata.error answer stops before the store. After that the
  // store's own error field or exception is reported. An exception raised without an SQLSTATE
  // gives its bare text "M", while one with 42000 gets the database prefix before "boom".
  const Case cases[] = {
      {"good", "обмен", "get", 200, R"({"a":1})", [&] { db_->ScriptResult(kStoreSql, R"({"a":1})"); }, Under(R"({"a":1})"), true},
      {"empty", "обмен", "GET", 200, "", nullptr, R"({"code":4000,"msg":"Ошибка - пустой результат от 1С"})", false},
      {"odata error", "обмен", "GET", 200, R"({"odata.error":{"code":""}})", nullptr,
       R"({"code":4000,"msg":"Ошибка 1C : {\"odata.error\":{\"code\":\"\"}}"})", false},
      {"not 2xx", "обмен", "GET", 500, "oops", nullptr, R"({"code":4000,"msg":")" + fetch + R"(HTTP 500"})", false},
      {"the store's error", "обмен", "GET", 200, "{}", [&] { db_->ScriptResult(kStoreSql, R"({"error":"E"})"); },
       R"({"code":4000,"msg":"E"})", true},
      {"the store's no JSON", "обмен", "GET", 200, "{}", [&] { db_->ScriptResult(kStoreSql, R"({"raw":"нет"})"); },
       Under("{}"), true},
      {"the store refuses", "обмен", "GET", 200, "{}", [&] { db_->ScriptRaise(kStoreSql, "M"); },
       R"({"code":4002,"msg":"M"})", true},
      {"the store fails", "обмен", "GET", 200, "{}", [&] { db_->ScriptRaise(kStoreSql, "boom", "42000"); },
       R"({"code":4002,"msg":"Ошибка при работе с базой данных (обработка результата) boom"})", true},
      {"unknown method", "обмен", "FETCH", 200, "{}", nullptr,
       R"({"code":4000,"msg":")" + fetch + R"(http метод доступа не заполнен"})", false},
      {"no user", "", "GET", 200, "{}", nullptr, R"({"code":4000,"msg":"Не заполнено имя пользователя 1С в ВНС "})", false},
  };
  for (const auto& c : cases) {
    // Scripts and recorded calls are dropped between cases, so an earlier store script cannot
    // answer a later case and the call counts below start from zero.
    db_->Exec("delete from test_script");
    db_->ClearCalls();
    Setting(kSettingSql, url, c.user, c.method);
    onec_.Set("/odata/Catalog", {c.status, c.body});
    if (c.store) c.store();
    const size_t before = onec_.Requests().size();
    auto r = Test();
    EXPECT_EQ(Json(r.body), c.answer) << c.name;
    EXPECT_EQ(db_->Calls(kStoreSql).size(), c.stored ? 1u : 0u) << c.name;
    if (c.stored) {
      // The answer is stored exactly as 1C sent it, even in the cases where the store then reports
      // an error.
      EXPECT_EQ(LastArg(kStoreSql, "answer1c"), c.body) << c.name;
      EXPECT_EQ(LastArg(kStoreSql, "id_ovns"), kDoc) << c.name;
      EXPECT_EQ(LastArg(kStoreSql, "userId"), user_) << c.name;
    }
    // The FETCH case and the case with an empty user add no request. The other eight add one each.
    EXPECT_EQ(onec_.Requests().size(), before + (c.method == "FETCH" || c.user.empty() ? 0 : 1)) << c.name;
    // A test request is not an edit: although it goes through save-param, the value "go" must not
    // be saved as the parameter's value.
    EXPECT_TRUE(db_->Calls("doc SaveParametr").empty()) << c.name;
  }
  // The front request is that of the "good" case, whose method is configured as "get", so finding
  // GET here also proves the upper-casing.
  const auto seen = onec_.Requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/odata/Catalog");
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.Header("Authorization"), "Basic " + global::Base64Encode("обмен:секрет"));
  EXPECT_EQ(seen.Header("Accept"), "application/json; charset=UTF-8");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(seen.Header("User-Agent"), "Tarvik ERP Server/1.0");

  // No url; no settings row (every column reads as an error text: the method check fails);
  // nothing listening; a certificate nobody vouches for.
  db_->Exec("delete from test_script");
  Setting(kSettingSql, "", "обмен", "GET");
  EXPECT_EQ(Json(Test().body), R"({"code":4000,"msg":"Не заполнено поле тестового запроса "})");
  db_->ScriptResult(kSettingSql, "[]");
  EXPECT_EQ(Json(Test().body), R"({"code":4000,"msg":")" + fetch + R"(http метод доступа не заполнен"})");
  Setting(kSettingSql, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", "обмен", "GET");
  auto r = Test();
  // A search by rfind at position 0 tests for a prefix. What follows "GET: " is the text of the
  // connection error, which is left open.
  EXPECT_EQ(r.Msg().rfind(fetch + "GET: ", 0), 0u) << r.Msg();
  TestCertificate cert;
  ScriptedService tls(&cert);
  Setting(kSettingSql, "https://127.0.0.1:" + std::to_string(tls.Port()) + "/x", "обмен", "GET");
  r = Test();
  EXPECT_EQ(r.Msg().rfind(fetch, 0), 0u) << r.Msg();
  // The settings hold the password, so an error shown to the user must not repeat it.
  EXPECT_EQ(r.Msg().find("секрет"), std::string::npos);
  EXPECT_TRUE(tls.Requests().empty());
  // Calls were last cleared in the loop's final case, which stores nothing, so this covers all the
  // failures since then.
  EXPECT_TRUE(db_->Calls(kStoreSql).empty());
}

TEST_F(ODataExchange, TheRowsTestRequestReadsOneCsErrorCode) {
  const std::string url = onec_.Base() + "/odata/Row";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string answer;
    bool stored;
  };
  // A non-empty code inside odata.error wins over the HTTP status: code Y with status 500 gives
  // "Y: ", its message being absent. An empty code is no error here and the answer is stored,
  // whereas the settings test refuses the same kind of body.
  const Case cases[] = {
      {"an error code", 200, R"({"odata.error":{"code":"X","message":{"lang":"ru","value":"нет такого"}}})",
       R"({"code":4000,"msg":"X: нет такого"})", false},
      {"an empty code", 200, R"({"odata.error":{"code":"","message":{"value":"v"}}})", Under("{}"), true},
      {"no JSON", 200, "plain", Under("{}"), true},
      {"not 2xx", 502, "bad gateway", R"({"code":4000,"msg":"Ошибка при извлечении данных из 1С HTTP 502"})", false},
      {"an error code, not 2xx", 500, R"({"odata.error":{"code":"Y"}})", R"({"code":4000,"msg":"Y: "})", false},
  };
  for (const auto& c : cases) {
    db_->Exec("delete from test_script");
    db_->ClearCalls();
    // The row test checks neither the url nor the user.
    Setting(kRowSql, url, "", "Post");
    onec_.Set("/odata/Row", {c.status, c.body});
    auto r = RowTest();
    EXPECT_EQ(Json(r.body), c.answer) << c.name;
    EXPECT_EQ(db_->Calls(kStoreRowSql).size(), c.stored ? 1u : 0u) << c.name;
    // The query that reads the settings must be asked for the right row and document, also in
    // cases that end in an error.
    EXPECT_EQ(LastArg(kRowSql, "id_row"), "r7") << c.name;
    EXPECT_EQ(LastArg(kRowSql, "id_ovns"), kDoc) << c.name;
    if (c.stored) EXPECT_EQ(LastArg(kStoreRowSql, "id_row"), "r7") << c.name;
    EXPECT_TRUE(db_->Calls("pparam.save").empty()) << c.name;
  }
  // "Post" goes upper-cased and, with no body value, without a body.
  EXPECT_EQ(onec_.Requests().back().method, "POST");
  EXPECT_EQ(onec_.Requests().back().body, "");
  db_->Exec("delete from test_script");
  Setting(kRowSql, url, "", "GET");
  onec_.Set("/odata/Row", {200, "{}"});
  db_->ScriptRaise(kStoreRowSql, "boom", "42000");
  // Unlike the settings test, the row test leaves "boom" out of the answer. The raw string needs
  // the delimiter j because the expected text itself contains a bracket followed by a quote, which
  // would end a plain one.
  EXPECT_EQ(Json(RowTest().body), R"j({"code":4002,"msg":"Ошибка при работе с базой данных (обработка результата)"})j");
}

TEST_F(ODataExchange, DocumentsPushedByOneC) {
  struct Case {
    std::string body, passed;
  };
  // A byte order mark (EF BB BF) is cut off at the very start of the body and nowhere else: the
  // third case has one inside the brackets and must be passed on unchanged.
  const Case cases[] = {{"\xEF\xBB\xBF{\"d\":1}", R"({"d":1})"}, {R"({"d":2})", R"({"d":2})"}, {"[\xEF\xBB\xBF]", "[\xEF\xBB\xBF]"}};
  for (const auto& c : cases) {
    for (const auto& base : kBothVersions) {
      auto r = As("POST", base + "/ext/docsync", c.body);
      EXPECT_EQ(r.status, 200) << base;
      // Compared as raw text, so even the space after the colon counts.
      EXPECT_EQ(r.raw, R"({"ok": true})");
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
      EXPECT_EQ(LastArg("pext.recive_from_1c", "j1"), c.passed);
      EXPECT_EQ(LastArg("pext.recive_from_1c", "idpers"), user_);
    }
  }
  // Whatever text the database function returns becomes the answer as it is, even when it is not
  // JSON.
  db_->ScriptResult("pext.recive_from_1c", R"({"raw":"как есть"})");
  EXPECT_EQ(As("POST", "/api/v2/ext/docsync", "{}").raw, "как есть");
  db_->ScriptRaise("pext.recive_from_1c", "M");
  auto r = As("POST", "/api/v2/ext/docsync", "{}");
  EXPECT_EQ(r.status, 500);
  // The failure text is itself a JSON string, hence the quotes inside the expected body.
  EXPECT_EQ(r.raw, R"("Не удалось синхронизировать M")");
  // Sent without the headers of a signed-in user, so the route must refuse it.
  EXPECT_EQ(kit_->Send("POST", "/api/v2/ext/docsync", "{}", {}).status, 401);
}

}  // namespace
}  // namespace tarvik::testing
