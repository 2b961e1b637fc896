// The organisation lists through both route tables: the texts each route runs and with what, the
// document-to-class lookup, the rows as items, the kiosk's administrator and agent-key cases,
// and the failures.
#include <gtest/gtest.h>

#include "tests/internal/server/list/lists_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kLoadFailed = "Возникла ошибка при загрузке организаций";

// The tests compare whole JSON strings, so the order of the items and of the keys counts as well
// as the values.
class OrgLists : public ListsTest {
protected:
  void SetUp() override { OpenLists("org_lists"); }
  // Every item of both organisations as the fixture's texts answer them.
  static std::string BothOrganisations() {
    // Organisation А comes first and "org" stays an empty string in both items; a change in either
    // breaks each test that compares against this text.
    return R"({"items":[{"id":")" + kOrgA + R"(","title":"Альфа","org":"","create":false},{"id":")" + kOrgB +
           R"(","title":"Бета","org":"","create":false}]})";
  }
};

// A number in the path is taken as the class itself, while a uuid is looked up as a document and
// replaced by that document's class. Only class 151531 switches to the other text.
TEST_F(OrgLists, AClassOrADocumentChoosesTheTextAndTheClass) {
  // Created with class 42, so its uuid in the path has to reach the text as idcls "42", just as
  // the plain number does.
  auto document = Object(42, "Документ");
  // Each case holds the path segment sent, the name of the text that has to run, and the class
  // bound to it. The last case shows that an unknown uuid is no error: the text runs with class
  // "0".
  struct Case {
    std::string idCls;
    const char* text;
    const char* idcls;
  } cases[] = {
      {"42", "getlistOrgs", "42"},
      {"151531", "getlistOrgs_rls", "151531"},
      {"0", "getlistOrgs", "0"},  // no lookup: "0" would fail as a document id
      {document, "getlistOrgs", "42"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "getlistOrgs", "0"},  // no such document
  };
  for (const auto& base : kBothVersions) {
    for (const auto& c : cases) {
      // Cleared for each request, since the count of one below would otherwise add up over the
      // cases and the two route tables.
      db_->ClearCalls();
      auto r = Get("/get-list-org/" + c.idCls, base);
      ASSERT_EQ(r.Code(), 0) << base << " " << c.idCls << " " << Json(r.body);
      EXPECT_EQ(Json(r.Result()), BothOrganisations()) << c.idCls;
      ASSERT_EQ(db_->Calls(c.text).size(), 1u) << c.idCls;
      EXPECT_EQ(LastArg(c.text, "idcls"), c.idcls) << c.idCls;
      EXPECT_EQ(LastArg(c.text, "userid"), user_);
    }
  }
  db_->ClearCalls();
  // "abc" is neither a number nor a uuid, so the request fails before the organisation text is
  // run.
  auto r = Get("/get-list-org/abc");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), kLoadFailed);
  EXPECT_TRUE(db_->Calls("getlistOrgs").empty());
}

TEST_F(OrgLists, RowsBecomeItemsAndUnreadableResultsFail) {
  // The second row has neither id nor name; it still becomes an item, with empty strings, and is
  // not dropped.
  db_->ScriptResult("getlistOrgs", R"([{"id":")" + kOrgA + R"(","name":"Ромашка"},{}])");
  auto r = Get("/get-list-org/42");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Json(r.Result()), R"({"items":[{"id":")" + kOrgA + R"(","title":"Ромашка","org":"","create":false},)"
                                  R"({"id":"","title":"","org":"","create":false}]})");

  db_->ScriptResult("getlistOrgs", "[]");
  r = Get("/get-list-org/42");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Json(r.Result()), R"({"items":[]})");

  // The text of the raised error is not passed on: the message is a general one and the error list
  // stays empty. The service route below treats the same failure differently.
  db_->ScriptRaise("getlistOrgs", "нет прав");
  r = Get("/get-list-org/42");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при выполнении запроса");
  EXPECT_TRUE(r.Errors().empty());

  // The text now runs but answers a result of the wrong shape. The code and message match those of
  // a raised error, and the one entry in the error list tells the two apart. The text itself is
  // replaced here, so this step and the next stand after those that need the original.
  SetText("getlistOrgs", "select 'x'::text as id");
  r = Get("/get-list-org/42");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при выполнении запроса");
  ASSERT_EQ(r.Errors().size(), 1u);
  EXPECT_NE(r.Errors()[0].find("col"), std::string::npos) << r.Errors()[0];

  SetText("getlistOrgs", "");  // no such text
  EXPECT_EQ(Get("/get-list-org/42").Code(), 4002);
}

TEST_F(OrgLists, AServiceIdIsCheckedAndAFailureIsAnError) {
  for (const auto& base : kBothVersions) {
    db_->ClearCalls();
    auto r = Get("/get-list-org-serv/77", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Json(r.Result()), BothOrganisations());
    EXPECT_EQ(LastArg("getlistOrgsServ", "idServ"), "77");
    EXPECT_EQ(LastArg("getlistOrgsServ", "userid"), user_);
  }
  // None of the three counts as a number here: letters, an exponent and a dot without digits after
  // it are refused with status 422.
  for (const char* bad : {"x", "7e1", "1."}) {
    auto r = Get(std::string("/get-list-org-serv/") + bad);
    EXPECT_EQ(r.Code(), 4005) << bad;
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.Msg(), "Неправильный идентификатор сервиса");
  }
  db_->ClearCalls();
  EXPECT_EQ(Get("/get-list-org-serv/1.5").Code(), 0);  // numeric, read as 0
  EXPECT_EQ(LastArg("getlistOrgsServ", "idServ"), "0");

  // Here the database's own words do reach the caller, in the error list, and the code is 4000
  // where the class route answers 4002.
  db_->ScriptRaise("getlistOrgsServ", "нет прав");
  auto r = Get("/get-list-org-serv/77");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), kLoadFailed);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"нет прав"});
}

TEST_F(OrgLists, TheKioskListsEveryOrganisationForAnAdministratorAndTheCardsOtherwise) {
  // While the user is in this table the agent key does not matter: "nobody" is no known key, yet
  // both versions answer every organisation without running the key check or the kiosk text.
  db_->Exec("insert into test_admins values ($1::uuid)", {user_});
  for (const auto& base : kBothVersions) {
    auto r = Post("/get-list-org-kiosk", R"({"agentId":"nobody","cardCode":"1"})", base);
    ASSERT_EQ(r.Code(), 0) << base << " " << Json(r.body);
    EXPECT_EQ(Json(r.Result()), BothOrganisations());
  }
  EXPECT_TRUE(db_->Calls("КИОСК Проверка ключа").empty());
  EXPECT_TRUE(db_->Calls("getlistOrgsKiosk").empty());

  // The same body from the same user now depends on the key. The check runs with "nobody", refuses
  // it, and the kiosk text is not reached.
  db_->Exec("delete from test_admins");
  auto r = Post("/get-list-org-kiosk", R"({"agentId":"nobody","cardCode":"1"})");
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при проверке ключа агента");
  EXPECT_EQ(LastArg("КИОСК Проверка ключа", "key"), "nobody");
  EXPECT_TRUE(db_->Calls("getlistOrgsKiosk").empty());

  // With a known key the kiosk text runs: the user's id is bound as id_pers and the card code from
  // the body as code_card.
  db_->Exec("insert into test_kiosk_keys values ('K')");
  db_->ScriptResult("getlistOrgsKiosk", R"([{"id":")" + kOrgB + R"(","name":"Бета"}])");
  r = Post("/get-list-org-kiosk", R"({"agentId":"K","cardCode":"C-1"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Json(r.Result()), R"({"items":[{"id":")" + kOrgB + R"(","title":"Бета","org":"","create":false}]})");
  EXPECT_EQ(LastArg("getlistOrgsKiosk", "id_pers"), user_);
  EXPECT_EQ(LastArg("getlistOrgsKiosk", "code_card"), "C-1");

  db_->ScriptRaise("getlistOrgsKiosk", "сломалось");
  r = Post("/get-list-org-kiosk", R"({"agentId":"K","cardCode":"C-1"})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при выполнении запроса");

  // A failure of the key check itself gives 4000, against 4002 for the kiosk text. The missing
  // cardCode is not refused as bad JSON, or the code would be 4006.
  db_->ScriptRaise("КИОСК Проверка ключа", "ключи недоступны");
  EXPECT_EQ(Post("/get-list-org-kiosk", R"({"agentId":"K"})").Code(), 4000);
}

TEST_F(OrgLists, AKioskBodyMustBeJsonOfTexts) {
  // Unparsable text, an empty body, an array instead of an object, and a number where a text is
  // expected. All four are turned down before the key check.
  for (const char* body : {"x", "", "[]", R"({"agentId":5})"}) {
    auto r = Post("/get-list-org-kiosk", body);
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json");
  }
  EXPECT_TRUE(db_->Calls("КИОСК Проверка ключа").empty());
}

}  // namespace
}  // namespace tarvik::testing
