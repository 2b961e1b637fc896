// Hard filters of registries and tables through both route tables with the real middlewares:
// which store text runs with what, and what the answers say.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Bodies are posted to the set and delete routes of registries (/documents) and tables (/tables),
// and both the answer and the arguments recorded for a store text are compared. Six store texts
// are told apart by three things: registry or table, personal or common, and for tables whether
// idObj is a document id or a service number. Post signs the request as a chosen user, LastCall
// gives the newest arguments in a comparable form, and AllCalls shows that a refused request
// reached none of the six.
constexpr const char* kUserA = "a0000000-0000-4000-8000-00000000000a";
constexpr const char* kAdminM = "c0000000-0000-4000-8000-00000000000c";
constexpr const char* kSave = "Сохранение сложных фильтров";
constexpr const char* kCommonSave = "Сохранение общих сложных фильтров";
constexpr const char* kTable = "Сохранение сложных фильтров для таблиц";
constexpr const char* kServiceTable = "Сохранение сложных фильтров для таблиц в сервисах";
constexpr const char* kCommonTable = "Сохранение общих сложных фильтров для таблиц";
constexpr const char* kCommonServiceTable = "Сохранение общих сложных фильтров для таблиц в сервисах";
constexpr const char* kDoc = "d0c00000-0000-4000-8000-000000000001";
constexpr const char* kFilterId = "5e7f0000-0000-4000-8000-000000000001";

class HardFilters : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("hardfilters");
    db_->Exec("select test_registry_filter_users()");
  }
  // The token is made for who, not for the fixture's own user, so one test can act as a plain user
  // and then as the administrator. The family id is the same fixed value for both.
  Reply Post(const std::string& who, const std::string& target, const std::string& body) {
    return kit_->Send("POST", target, body, {kit_->Bearer(who, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")});
  }
  // Every store text's calls, for "nothing ran".
  size_t AllCalls() {
    size_t n = 0;
    for (const char* fn : {kSave, kCommonSave, kTable, kServiceTable, kCommonTable, kCommonServiceTable})
      n += db_->Calls(fn).size();
    return n;
  }
  // The newest call's arguments with their keys in sorted order.
  std::string LastCall(const std::string& fn) {
    // With no call recorded the result is an empty string, which equals no expected JSON, so a
    // missing call fails the comparison instead of reading back() of an empty list.
    auto calls = db_->Calls(fn);
    return calls.empty() ? "" : Sorted(calls.back());
  }
  // Boost.JSON objects keep insertion order, so refilling one in key order makes equal arguments
  // equal as text: {"name":"","id":""} becomes {"id":"","name":""}. Only the top level is sorted,
  // and a filter stored as a string is still compared character by character. The input must be a
  // JSON object, or as_object throws.
  static std::string Sorted(const std::string& json) {
    // Held by value, because the parsed temporary is gone at the end of this statement.
    const auto o = boost::json::parse(json).as_object();
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    std::sort(keys.begin(), keys.end());
    boost::json::object out;
    for (const auto& k : keys) out[k] = o.at(k);
    return Json(out);
  }
};

TEST_F(HardFilters, RegistryBodiesThatBreakTheirRulesRunNothing) {
  struct Case {
    std::string route, body;
  };
  // A removal needs an id, and one that is absent, empty or in upper-case hex is refused. idCls
  // must be a string holding a whole number that fits: "1.5", the twenty-digit value (above the
  // 64-bit range) and the bare number 5 all fail. The last three are a filter entry with nothing
  // but a numeric value, a text that is no JSON, and an empty body.
  const Case cases[] = {
      {"/delete-hard-filter", R"({"idCls":"5"})"},
      {"/delete-hard-filter", R"({"id":"","idCls":"5"})"},
      {"/delete-hard-filter", R"({"id":"5E7F0000-0000-4000-8000-000000000001","idCls":"5"})"},
      {"/delete-hard-filter", R"({"id":"5e7f0000-0000-4000-8000-000000000001","idCls":"x"})"},
      {"/set-hard-filter", R"({"name":"n"})"},
      {"/set-hard-filter", R"({"idCls":"abc"})"},
      {"/set-hard-filter", R"({"idCls":"1.5"})"},
      {"/set-hard-filter", R"({"idCls":"99999999999999999999"})"},
      {"/set-hard-filter", R"({"idCls":5})"},
      {"/set-hard-filter", R"({"idCls":"5","hardFilter":{"A":[{"value":1}]}})"},
      {"/set-hard-filter", "x"},
      {"/set-hard-filter", ""},
  };
  for (const auto& base : kBothVersions) {
    for (const auto& k : cases) {
      auto r = Post(kUserA, base + "/documents" + k.route, k.body);
      EXPECT_EQ(r.status, 422) << k.route << k.body;
      EXPECT_EQ(r.Code(), 4006) << k.route << k.body;
      EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json");
      EXPECT_EQ(r.Errors().size(), 1u) << k.body;
    }
  }
  // Checked once after all 24 posts, twelve bodies under each version.
  EXPECT_EQ(AllCalls(), 0u);
}

TEST_F(HardFilters, RegistryRoutesBindTheirValues) {
  // Written without spaces and in the key order the server stores, because hfilter is expected to
  // hold exactly this text.
  const std::string filter = R"({"Сумма":[{"condition":"greater","type":"number","value":"10","colComparer":false}]})";
  for (const auto& base : kBothVersions) {
    // "+12" is bound as the number 12. The name loses its script element together with the content
    // but keeps the b tags, so only <b>x</b> is stored.
    auto saved = Post(kUserA, base + "/documents/set-hard-filter",
                      R"({"id":")" + std::string(kFilterId) + R"(","idCls":"+12","name":"<b>x</b><script>y</script>","hardFilter":)" +
                          filter + "}");
    EXPECT_EQ(Json(saved.body), R"({"code":1000,"msg":"Сохранение расширенных фильтров выполнено успешно"})");
    // hfilter is a string that contains JSON, not a nested object, so the filter is wrapped in a
    // value and written out again to get the quotes and escapes.
    EXPECT_EQ(LastCall(kSave), Sorted(R"({"id":")" + std::string(kFilterId) + R"(","name":"<b>x</b>","hfilter":)" +
                                   Json(boost::json::value(filter)) + R"(,"id_cls":12,"userId":")" + kUserA + R"("})"));

    // A save, unlike a removal, may come without an id or a name, and both are then bound as empty
    // strings. A missing filter and an explicit null are both stored as the text null, while an
    // empty object stays {}.
    ASSERT_EQ(Post(kUserA, base + "/documents/set-hard-filter", R"({"idCls":"7"})").Code(), 1000);
    EXPECT_EQ(LastCall(kSave), Sorted(R"({"id":"","name":"","hfilter":"null","id_cls":7,"userId":")" + std::string(kUserA) + R"("})"));
    ASSERT_EQ(Post(kUserA, base + "/documents/set-hard-filter", R"({"idCls":"7","hardFilter":null})").Code(), 1000);
    EXPECT_EQ(LastCall(kSave), Sorted(R"({"id":"","name":"","hfilter":"null","id_cls":7,"userId":")" + std::string(kUserA) + R"("})"));
    ASSERT_EQ(Post(kUserA, base + "/documents/set-hard-filter", R"({"idCls":"7","hardFilter":{}})").Code(), 1000);
    EXPECT_EQ(LastCall(kSave), Sorted(R"({"id":"","name":"","hfilter":"{}","id_cls":7,"userId":")" + std::string(kUserA) + R"("})"));

    auto removed = Post(kUserA, base + "/documents/delete-hard-filter",
                        R"({"id":")" + std::string(kFilterId) + R"(","idCls":"7","hardFilter":{"x":[]}})");
    EXPECT_EQ(Json(removed.body), R"({"code":1000,"msg":"Удаление расширенных фильтров выполнено успешно"})");
    // The posted filter of a removal is not read: it stores the empty one, under the empty name.
    EXPECT_EQ(LastCall(kSave), Sorted(R"({"id":")" + std::string(kFilterId) + R"(","name":"","hfilter":"{}","id_cls":7,"userId":")" +
                                   kUserA + R"("})"));
  }
}

TEST_F(HardFilters, CommonRoutesAreTheAdministrators) {
  for (const auto& base : kBothVersions) {
    for (const char* route : {"/documents/set-common-hard-filter", "/documents/delete-common-hard-filter",
                              "/tables/set-common-hard-filter", "/tables/delete-common-hard-filter"}) {
      // The body has the fields of registries and tables alike, so one text serves all four routes
      // and the refusal is about the caller, not about a missing value.
      auto r = Post(kUserA, base + route, R"({"id":")" + std::string(kFilterId) + R"(","idCls":"3","idParam":"1","idObj":"42"})");
      EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Необходимо быть администратором для совершения данного действия"})") << route;
    }
  }
  EXPECT_EQ(AllCalls(), 0u);

  auto saved = Post(kAdminM, "/api/v3/documents/set-common-hard-filter", R"({"idCls":"3","name":"Общий","hardFilter":{}})");
  EXPECT_EQ(Json(saved.body), R"({"code":1000,"msg":"Сохранение общих расширенных фильтров выполнено успешно"})");
  // The common text is given no userId, unlike the personal one.
  EXPECT_EQ(LastCall(kCommonSave), Sorted(R"({"id":"","name":"Общий","hfilter":"{}","id_cls":3})"));
  auto removed = Post(kAdminM, "/api/v2/documents/delete-common-hard-filter", R"({"id":")" + std::string(kFilterId) + R"(","idCls":"3"})");
  EXPECT_EQ(Json(removed.body), R"({"code":1000,"msg":"Удаление общих расширенных фильтров выполнено успешно"})");
  EXPECT_EQ(LastCall(kCommonSave), Sorted(R"({"id":")" + std::string(kFilterId) + R"(","name":"","hfilter":"{}","id_cls":3})"));

  // idObj is a number, so the service variant runs, with 42 as id_serv and the organisation passed
  // on as it was posted.
  auto table = Post(kAdminM, "/api/v2/tables/set-common-hard-filter", R"({"idObj":"42","idParam":"9","idOrg":"o"})");
  // The table answer does not mention that the filter is common, whereas the registry answer above
  // does.
  EXPECT_EQ(Json(table.body), R"({"code":1000,"msg":"Сохранение расширенных фильтров выполнено успешно"})");
  EXPECT_EQ(LastCall(kCommonServiceTable), Sorted(R"({"id_org":"o","hfilter":"null","id_prmt":9,"id_serv":42})"));
  ASSERT_EQ(Post(kAdminM, "/api/v2/tables/delete-common-hard-filter", R"({"idObj":")" + std::string(kDoc) + R"(","idParam":"9"})").Code(),
            1000);
  // The document id only selects the text and is not among its arguments. A removal for tables
  // stores an empty string, where the registry removal stores {}.
  EXPECT_EQ(LastCall(kCommonTable), Sorted(R"({"hfilter":"","id_prmt":9})"));
}

TEST_F(HardFilters, TableRoutesTellDocumentsFromServices) {
  const std::string filter = R"({"A":[{"condition":"equal","type":"text","value":"Да","colComparer":false}]})";
  for (const auto& base : kBothVersions) {
    // A negative idParam is accepted and bound as a number. idCls may be posted but does not reach
    // the text.
    auto doc = Post(kUserA, base + "/tables/set-hard-filter",
                    R"({"idObj":")" + std::string(kDoc) + R"(","idParam":"-30000100","idCls":"1101","hardFilter":)" + filter + "}");
    EXPECT_EQ(Json(doc.body), R"({"code":1000,"msg":"Сохранение расширенных фильтров выполнено успешно"})");
    EXPECT_EQ(LastCall(kTable), Sorted(R"({"hfilter":)" + Json(boost::json::value(filter)) + R"(,"userId":")" + kUserA +
                                    R"(","id_prmt":-30000100})"));
    auto serv = Post(kUserA, base + "/tables/delete-hard-filter", R"({"idObj":"42","idParam":"7","idOrg":"O","hardFilter":{}})");
    EXPECT_EQ(Json(serv.body), R"({"code":1000,"msg":"Удаление расширенных фильтров выполнено успешно"})");
    // The posted {} is not what gets stored: the removal binds an empty hfilter.
    EXPECT_EQ(LastCall(kServiceTable), Sorted(R"({"id_org":"O","hfilter":"","userId":")" + std::string(kUserA) +
                                           R"(","id_prmt":7,"id_serv":42})"));
  }
  // The loop above has recorded calls, and without clearing them the zero count at the end of the
  // test could not hold.
  db_->ClearCalls();
  struct Case {
    std::string body, msg;
  };
  // idParam is checked before idObj, so the body with both wrong reports the parameter. An idObj
  // that is not a lower-case document id is taken for a service number, which is why the
  // upper-case id and the missing one get the service message.
  const Case refused[] = {
      {"x", "Предоставлен недопустимый json"},
      {R"({"idParam":7})", "Предоставлен недопустимый json"},
      {R"({"idParam":"x","idObj":"abc"})", "Идентификатор параметра должен быть числом"},
      {R"({"idParam":"1.0","idObj":"42"})", "Идентификатор параметра должен быть числом"},
      {R"({"idParam":"7","idObj":"abc"})", "Идентификатор сервиса должен быть числом"},
      {R"({"idParam":"7","idObj":"D0C00000-0000-4000-8000-000000000001"})", "Идентификатор сервиса должен быть числом"},
      {R"({"idParam":"7"})", "Идентификатор сервиса должен быть числом"},
  };
  for (const auto& k : refused) {
    auto r = Post(kUserA, "/api/v2/tables/set-hard-filter", k.body);
    // Table routes refuse with status 200 and code 4000, even for broken JSON, where the registry
    // routes answer 422 and 4006.
    EXPECT_EQ(r.status, 200) << k.body;
    EXPECT_EQ(r.Code(), 4000) << k.body;
    EXPECT_EQ(r.Msg(), k.msg) << k.body;
    EXPECT_EQ(r.Errors().size(), 1u) << k.body;
  }
  EXPECT_EQ(AllCalls(), 0u);
}

TEST_F(HardFilters, ARefusingTextIsTheQuerysError) {
  // Raised without a state code, the text's own message becomes msg and the answer has no errors
  // list.
  db_->ScriptRaise(kSave, "m");
  auto r = Post(kUserA, "/api/v2/documents/set-hard-filter", R"({"idCls":"5"})");
  EXPECT_EQ(Json(r.body), R"({"code":4002,"msg":"m"})");
  // The next post names idObj "1", a number, so the service text is the one that has to raise.
  db_->ScriptRaise(kServiceTable, "нет прав");
  EXPECT_EQ(Json(Post(kUserA, "/api/v2/tables/set-hard-filter", R"({"idObj":"1","idParam":"2"})").body),
            R"({"code":4002,"msg":"нет прав"})");
  SetText(kTable, "");
  auto missing = Post(kUserA, "/api/v2/tables/set-hard-filter", R"({"idObj":")" + std::string(kDoc) + R"(","idParam":"2"})");
  EXPECT_EQ(missing.Code(), 4002);
}

}  // namespace
}  // namespace tarvik::testing
