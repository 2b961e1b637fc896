// Registry column sets and the object search through both route tables with the real
// middlewares: what the named texts get, what the answers say.

#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Sends requests to the registry column and object search routes and checks both the JSON answer
// and the arguments the database got. These constants are the names under which the SQL texts are
// stored in sys_sql, and the tests use them to find recorded calls, replace a text or make it
// fail. RegistryColumns covers reading, storing and resetting column sets; ObjectSearch covers
// paging and matching over seeded documents. Recorded calls pile up within a test, so checks for
// no call clear them first where earlier requests made some.
constexpr const char* kList = "Список колонок для реестра";
constexpr const char* kStore = "Сохранение колонок реестра для каждого класса";
constexpr const char* kCommonStore = "Сохранение общих колонок реестра для каждого класса";
constexpr const char* kSearch = "Поиск по ссылке или коду";

class RegistryColumns : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("regcols"); }
  Reply Get(const std::string& path, const std::string& base = "/api/v2") { return As("GET", base + "/documents" + path); }
  Reply Post(const std::string& path, const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/documents" + path, body);
  }
  // Gives an empty object when nothing was called, because back() on an empty list is undefined;
  // the comparison then fails with a readable difference.
  boost::json::object LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::object() : boost::json::parse(calls.back()).as_object();
  }
};

TEST_F(RegistryColumns, AClassSetSplitsByVisibilityInRowOrder) {
  // Only v = 1 puts a column under checked; 0, null and 2 all go to unchecked. A null name is
  // answered as empty text and a null disabled as false.
  db_->Exec(R"(insert into test_registry_columns (id_cls, pos, id_prmt, name, disabled, v) values
    (77, 1, 501, 'Номер', true, 1), (77, 2, 502, 'Дата', false, 0), (77, 3, 503, null, null, null),
    (77, 4, 504, 'Сумма', false, 2))");
  for (const auto& base : kBothVersions) {
    auto r = Get("/get-columns?idCls=77", base);
    EXPECT_EQ(Json(r.body), R"({"code":0,"result":{"checked":[{"id":501,"name":"Номер","disabled":true}],)"
                            R"("unchecked":[{"id":502,"name":"Дата","disabled":false},{"id":503,"name":"","disabled":false},)"
                            R"({"id":504,"name":"Сумма","disabled":false}]}})")
        << base;
    EXPECT_EQ(Json(LastCall(kList)), R"({"id_cls":77,"userId":")" + user_ + R"("})");
  }
  EXPECT_EQ(Json(Get("/get-columns?idCls=78").body), R"({"code":0,"result":{"checked":[],"unchecked":[]}})");
}

TEST_F(RegistryColumns, ClassIdsAreSignedDecimalsOnly) {
  struct Route {
    std::string method, path, body, refusal;
    const char* fn;
  };
  const std::string set = R"({"checked":[]})";
  const Route routes[] = {
      {"GET", "/get-columns", "", "Неправильный идентификатор класса", kList},
      {"POST", "/set-columns", set, "Идентификатор класса должен быть числом", kStore},
      {"GET", "/delete-columns", "", "Идентификатор класса должен быть числом", kStore},
  };
  for (const auto& route : routes) {
    // %20 decodes to a leading space, and the twenty-digit number exceeds a signed 64-bit integer.
    // Both are refused just like trailing letters or a missing id, before the database is called.
    for (const std::string query : {"?idCls=12abc", "?idCls=", "", "?idCls=%2012", "?idCls=99999999999999999999"}) {
      db_->ClearCalls();
      auto r = As(route.method, "/api/v2/documents" + route.path + query, route.body);
      EXPECT_EQ(r.status, 422) << route.path << query;
      EXPECT_EQ(Json(r.body), R"({"code":4005,"msg":")" + route.refusal + R"("})") << route.path << query;
      EXPECT_TRUE(db_->Calls(route.fn).empty()) << route.path << query;
    }
    // %2B decodes to a plus sign, which is accepted, so +12 arrives as the number 12.
    auto r = As(route.method, "/api/v2/documents" + route.path + "?idCls=%2B12", route.body);
    EXPECT_LT(r.Code(), 4000) << route.path << Json(r.body);
    EXPECT_EQ(LastCall(route.fn).at("id_cls"), 12) << route.path;
  }
}

TEST_F(RegistryColumns, StoringBindsEachListUnderBothNames) {
  // The unknown member x is ignored, which leaves six arguments: the class, the user and two lists
  // under two names each. The absent unchecked list is bound as the text null, and the quote in
  // O'Brien is not doubled.
  auto r = Post("/set-columns?idCls=5", R"({"checked":[{"id":5,"name":"O'Brien","disabled":false}],"x":1})");
  EXPECT_EQ(Json(r.body), R"({"code":1000,"msg":"Сохранение набора колонок для реестра выполнено успешно"})");
  const std::string shown = R"([{"id":5,"name":"O'Brien","disabled":false}])";
  auto call = LastCall(kStore);
  EXPECT_EQ(call.size(), 6u);
  EXPECT_EQ(call.at("id_cls"), 5);
  EXPECT_EQ(call.at("userId"), user_.c_str());
  for (const char* key : {"visiblecolumns", "checked"}) EXPECT_EQ(call.at(key), shown.c_str()) << key;
  for (const char* key : {"hiddencolumns", "unchecked"}) EXPECT_EQ(call.at(key), "null") << key;
  // An empty list is stored as [], distinct from the null of an absent one. Negative column ids
  // are accepted.
  ASSERT_EQ(Post("/set-columns?idCls=5", R"({"checked":[],"unchecked":[{"id":-7,"name":"","disabled":true}]})").Code(), 1000);
  EXPECT_EQ(LastCall(kStore).at("visiblecolumns"), "[]");
  EXPECT_EQ(LastCall(kStore).at("unchecked"), R"([{"id":-7,"name":"","disabled":true}])");
}

TEST_F(RegistryColumns, BodiesThatDoNotReadAndFailingStores) {
  for (const char* body : {"x", R"({"checked":[{"id":"5"}]})", R"({"checked":[{"id":1.5}]})", R"({"checked":{}})", "[]"}) {
    auto r = Post("/set-columns?idCls=5", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(Json(r.body), R"({"code":4006,"msg":"Предоставлен недопустимый json"})") << body;
  }
  EXPECT_TRUE(db_->Calls(kStore).empty());
  // The empty object is a readable body, so this request does reach the failing store. The same
  // failure is answered differently by route: set-columns gives 4002 with the database message,
  // delete-columns 4000 without it.
  db_->ScriptRaise(kStore, "m");
  EXPECT_EQ(Json(Post("/set-columns?idCls=5", "{}").body), R"({"code":4002,"msg":"Ошибка при изменении значения","errors":["m"]})");
  EXPECT_EQ(Json(Get("/delete-columns?idCls=5").body), R"({"code":4000,"msg":"Ошибка при изменении значения"})");
  SetText(kList, "");
  auto missing = Get("/get-columns?idCls=5");
  EXPECT_EQ(missing.Code(), 4002);
  EXPECT_EQ(missing.Msg(), "Возникла ошибка при выполнении запроса");
  EXPECT_EQ(missing.Errors().size(), 1u);
}

// A reset has no SQL text of its own: it calls the storing text with an empty checked list and an
// absent unchecked one.
TEST_F(RegistryColumns, AResetStoresTheEmptySet) {
  for (const auto& base : kBothVersions) {
    EXPECT_EQ(Json(Get("/delete-columns?idCls=9", base).body),
              R"({"code":1000,"msg":"Удаление набора колонок для реестра выполнено успешно"})");
    EXPECT_EQ(Json(LastCall(kStore)), R"({"id_cls":9,"userId":")" + user_ +
                                          R"(","checked":"[]","unchecked":"null","hiddencolumns":"null","visiblecolumns":"[]"})");
  }
}

TEST_F(RegistryColumns, CommonSetsAreTheAdministratorsAndCarryNoUser) {
  const auto admin = kit_->Employee("Админ Анна", "anna", "p");
  db_->Exec("insert into test_admins values ($1::uuid)", {admin});
  // As sends requests as the workspace's ordinary user, so administrator requests need their own
  // bearer token. The id must be in test_admins before the first one.
  auto asAdmin = [&](const std::string& method, const std::string& target, const std::string& body = {}) {
    return kit_->Send(method, target, body, {kit_->Bearer(admin, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a12")});
  };
  for (const auto& base : kBothVersions) {
    EXPECT_EQ(Json(asAdmin("POST", base + "/documents/set-common-columns?idCls=3", R"({"unchecked":[]})").body),
              R"({"code":1000,"msg":"Сохранение общего набора колонок для реестра выполнено успешно"})");
    EXPECT_EQ(Json(LastCall(kCommonStore)),
              R"({"id_cls":3,"checked":"null","unchecked":"[]","hiddencolumns":"[]","visiblecolumns":"null"})");
    EXPECT_EQ(Json(asAdmin("GET", base + "/documents/delete-common-columns?idCls=3").body),
              R"({"code":1000,"msg":"Удаление общего набора колонок для реестра выполнено успешно"})");
    EXPECT_EQ(Json(LastCall(kCommonStore)),
              R"({"id_cls":3,"checked":"[]","unchecked":"null","hiddencolumns":"null","visiblecolumns":"[]"})");
  }
  // The loop above recorded calls of the common store, which would break the check for none at the
  // end.
  db_->ClearCalls();
  for (const auto& [method, path] : {std::pair{"POST", "/set-common-columns?idCls=3"}, {"GET", "/delete-common-columns?idCls=3"}}) {
    auto r = As(method, std::string("/api/v2/documents") + path, "{}");
    EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Необходимо быть администратором для совершения данного действия"})");
  }
  EXPECT_TRUE(db_->Calls(kCommonStore).empty());
}

class ObjectSearch : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("search");
    // Gives 35 documents of which only the even ones have a stage; the odd ones are left null.
    db_->Exec(R"(insert into test_search_docs (n, id_doc, code, title, stage)
      select n, 'doc-' || n, 'К-' || n, 'Документ ' || n, case when n % 2 = 0 then 'Черновик' end
        from generate_series(1, 35) n)");
  }
  Reply Search(const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/documents/search-object", body);
  }
  static std::string Body(const std::string& search, int64_t page, int64_t perPage, int64_t total = 0) {
    return R"({"search":)" + Json(boost::json::value(search)) + R"(,"page":)" + std::to_string(page) + R"(,"perPage":)" +
           std::to_string(perPage) + R"(,"total":)" + std::to_string(total) + "}";
  }
  static std::vector<std::string> Ids(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& item : r.Result().at("items").as_array()) out.emplace_back(item.at("id").as_string());
    return out;
  }
  static std::vector<std::string> Docs(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back("doc-" + std::to_string(n));
    return out;
  }
};

// Posted items are dropped while page, perPage and total are echoed, and the search text is not
// run.
TEST_F(ObjectSearch, AnEmptySearchIsAnsweredAsPosted) {
  auto r = Search(R"({"search":"","page":2,"perPage":5,"total":9,"items":[{"id":"x"}]})");
  EXPECT_EQ(Json(r.body), R"({"code":0,"result":{"search":"","page":2,"perPage":5,"total":9,"items":[]}})");
  EXPECT_TRUE(db_->Calls(kSearch).empty());
}

TEST_F(ObjectSearch, PagesOfTheMatches) {
  for (const auto& base : kBothVersions) {
    // Page 3 of 10 skips (3 - 1) * 10 = 20 rows, so doc-21 to doc-30 are expected while total
    // still counts the 35 matches.
    auto r = Search(Body("*", 3, 10), base);
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(Ids(r), Docs(21, 30)) << base;
    EXPECT_EQ(r.Result().at("total"), 35);
    EXPECT_EQ(r.Result().at("page"), 3);
    EXPECT_EQ(r.Result().at("perPage"), 10);
  }
  for (int64_t page : {0, -2}) EXPECT_EQ(Ids(Search(Body("*", page, 10))), Docs(1, 10)) << page;
  // The offset for page 2^62 with 5 rows each does not fit a signed 64-bit integer. The answer is
  // still an empty page, with the posted total of 4 kept.
  auto far = Search(Body("*", int64_t(1) << 62, 5, 4));
  EXPECT_EQ(Json(far.Result()), R"({"search":"*","page":4611686018427387904,"perPage":5,"total":4,"items":[]})");
  // A comment that ends the text does not swallow the paging.
  SetText(kSearch, db_->Scalar("select body from sys_sql where name = $1", {kSearch}));
  db_->Exec("update sys_sql set body = body || E'\\n--sort by code' where name = $1", {kSearch});
  EXPECT_EQ(Ids(Search(Body("*", 1, 10))), Docs(1, 10));
}

TEST_F(ObjectSearch, TheSearchTextAndTheRows) {
  struct Case {
    // The text is trimmed, tabs and newlines included, * becomes % and single quotes are doubled.
    // Two spaces still run the query, unlike the empty search above: without a call LastArg would
    // still return ab%c from the case before.
    std::string search, vVl;
  } cases[] = {{" ab*c ", "ab%c"}, {"  ", ""}, {"O'Brien", "O''Brien"}, {"\t*к-3*\n", "%к-3%"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Search(Body(c.search, 1, 10)).Code(), 0) << c.search;
    EXPECT_EQ(LastArg(kSearch, "vVl"), c.vVl) << c.search;
    EXPECT_EQ(LastArg(kSearch, "userId"), user_);
  }
  // К-3 matches document 3 and 30 to 35, seven in all, of which the page shows three. A null stage
  // is left out of the item rather than sent as null.
  auto some = Search(Body("К-3", 1, 3));
  EXPECT_EQ(Json(some.Result().at("items")), R"([{"id":"doc-3","code":"К-3","title":"Документ 3"},)"
                                             R"({"id":"doc-30","code":"К-30","title":"Документ 30","stage":"Черновик"},)"
                                             R"({"id":"doc-31","code":"К-31","title":"Документ 31"}])");
  EXPECT_EQ(some.Result().at("total"), 7);
  // With no rows found, total is the 7 from the request, not zero.
  auto none = Search(Body("нет такого", 1, 10, 7));
  EXPECT_EQ(Json(none.Result()), R"({"search":"нет такого","page":1,"perPage":10,"total":7,"items":[]})");
}

TEST_F(ObjectSearch, RefusedBodiesAndQueries) {
  for (const char* body : {"x", R"({"search":"a","page":1.5})", R"({"search":"a","page":"1"})", R"({"search":5})"}) {
    auto r = Search(body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(Json(r.body), R"({"code":4006,"msg":"Предоставлен недопустимый json"})") << body;
  }
  // A negative perPage reads as valid JSON, so it fails later with 4002 and one error, not with
  // 4006.
  auto negative = Search(Body("a", 1, -1));
  EXPECT_EQ(negative.Code(), 4002);
  EXPECT_EQ(negative.Msg(), "Возникла ошибка при выполнении запроса");
  EXPECT_EQ(negative.Errors().size(), 1u);
}

}  // namespace
}  // namespace tarvik::testing
