// Favourites through both route tables: the four sources, the records of each route, the saves
// with what they send, and the failures.
#include <gtest/gtest.h>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// The sources are known by these texts: the same string scripts an answer and finds the recorded
// call, so it has to match the name the program uses letter for letter.
constexpr const char* kServices = "избранные сервисы";
constexpr const char* kReports = "избранные отчёты";

// Classes and documents are real rows linked to the user, while services and reports are scripted
// answers. Tests fill the first two through the helpers below and the others through the database
// kit.
class Favourites : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("favorites"); }

  // A class object of class id and a link of the user to it at position.
  void FavouriteClass(int64_t classId, const std::string& name, int position) {
    // The link needs the id of the new object, but the routes answer with the class id: a
    // favourite of class 300 is listed with id "300", not with this uuid.
    auto obj = db_->Scalar("insert into c (id_cls, name) values ($1::bigint, $2) returning id_obj::text",
                           {std::to_string(classId), name});
    // The parameter tells the two kinds of link apart: 20012127 for classes here, 30000641 for
    // documents below.
    Link(obj, 20012127, position);
  }
  // A document and a link of the user to it; returns its id.
  std::string FavouriteDocument(const std::string& code, const std::string& name, int position, bool withName = true) {
    // Without a name the column becomes null, not an empty text. The title is then the code alone,
    // K2, where a named document gives "K1 — Первый".
    auto obj = db_->Scalar("insert into object (id_cls, code, name) values (1, $1, nullif($2, '')) returning id_obj::text",
                           {code, withName ? name : ""});
    Link(obj, 30000641, position);
    return obj;
  }
  // The owner is the user who makes the requests. Position sets the place in the list, whatever
  // the order of the inserts.
  void Link(const std::string& member, int64_t parameter, int position) {
    db_->Exec("insert into orc (id_obj_own, id_obj_mem, id_prmt, position) values ($1::uuid, $2::uuid, $3::bigint, $4::int)",
              {user_, member, std::to_string(parameter), std::to_string(position)});
  }
};

// Empty sources give empty arrays, not nulls or absent keys. The combined answer of version 2 has
// no classes key, while version 3 has one.
TEST_F(Favourites, NothingGivesEmptyListsUnderEveryKey) {
  EXPECT_EQ(Json(As("GET", "/api/v2/favorites").Result()), R"({"documents":[],"services":[],"reports":[]})");
  EXPECT_EQ(Json(As("GET", "/api/v3/favorites").Result()), R"({"classes":[],"documents":[],"services":[],"reports":[]})");
  struct Case {
    const char* target;
    const char* want;
  } cases[] = {
      {"/api/v2/favorites/documents", R"({"documents":[]})"}, {"/api/v3/favorites/documents", R"({"documents":[]})"},
      {"/api/v3/favorites/classes", R"({"classes":[]})"},     {"/api/v2/favorites/services", R"({"services":[]})"},
      {"/api/v3/favorites/services", R"({"services":[]})"},   {"/api/v2/favorites/reports", R"({"reports":[]})"},
      {"/api/v3/favorites/reports", R"({"reports":[]})"},
  };
  for (const auto& c : cases) {
    auto r = As("GET", c.target);
    // Stops the test at a failed answer, since such an answer carries no result to compare.
    ASSERT_EQ(r.Code(), 0) << c.target << " " << r.Msg();
    EXPECT_EQ(Json(r.Result()), c.want) << c.target;
  }
}

TEST_F(Favourites, ClassesDocumentsServicesAndReportsInTheirOrders) {
  // Class 300 is inserted first but at position 2, so the expected order 100, 300 shows that the
  // position decides.
  FavouriteClass(300, "Договоры", 2);
  FavouriteClass(100, "Счета", 1);
  auto d1 = FavouriteDocument("K1", "Первый", 1);
  auto d2 = FavouriteDocument("K2", "", 2, false);
  db_->ScriptResult(kServices, R"([{"id":"s1","org":"o1","title":"Склад"}])");
  // The first report has no org and the second a null one. Both must come out with an empty text.
  db_->ScriptResult(kReports, R"([{"id":"r1","title":"Остатки"},{"id":"r2","org":null,"title":"Обороты"}])");
  // Another user's links are not the caller's.
  db_->Exec("insert into orc (id_obj_own, id_obj_mem, id_prmt, position) select gen_random_uuid(), id_obj, 20012127, 0 from c");

  // Version 2 lists these same records under its documents key, both in the combined answer and on
  // its documents route.
  const std::string classes = R"([{"id":"100","org":"","title":"Счета"},{"id":"300","org":"","title":"Договоры"}])";
  // The two orders belong to two routes of version 3: the combined answer lists documents by
  // rising position, the documents route by falling position.
  const std::string ascending =
      R"([{"id":")" + d1 + R"(","org":"","title":"K1 — Первый"},{"id":")" + d2 + R"(","org":"","title":"K2"}])";
  const std::string descending =
      R"([{"id":")" + d2 + R"(","org":"","title":"K2"},{"id":")" + d1 + R"(","org":"","title":"K1 — Первый"}])";
  const std::string services = R"([{"id":"s1","org":"o1","title":"Склад"}])";
  const std::string reports = R"([{"id":"r1","org":"","title":"Остатки"},{"id":"r2","org":"","title":"Обороты"}])";

  struct Case {
    std::string target;
    std::string want;
  } cases[] = {
      {"/api/v2/favorites",
       R"({"documents":)" + classes + R"(,"services":)" + services + R"(,"reports":)" + reports + "}"},
      {"/api/v3/favorites", R"({"classes":)" + classes + R"(,"documents":)" + ascending + R"(,"services":)" + services +
                                R"(,"reports":)" + reports + "}"},
      {"/api/v2/favorites/documents", R"({"documents":)" + classes + "}"},
      {"/api/v3/favorites/documents", R"({"documents":)" + descending + "}"},
      {"/api/v3/favorites/classes", R"({"classes":)" + classes + "}"},
      {"/api/v2/favorites/services", R"({"services":)" + services + "}"},
      {"/api/v3/favorites/reports", R"({"reports":)" + reports + "}"},
  };
  for (const auto& c : cases) {
    auto r = As("GET", c.target);
    ASSERT_EQ(r.Code(), 0) << c.target << " " << r.Msg();
    EXPECT_EQ(Json(r.Result()), c.want) << c.target;
  }
  // The user's id is passed under three argument names at once, and each source must find it under
  // whichever name it reads.
  for (const char* arg : {"id_pers", "userid", "userId"}) {
    EXPECT_EQ(LastArg(kServices, arg), user_) << arg;
    EXPECT_EQ(LastArg(kReports, arg), user_) << arg;
  }
}

// Three kinds of failure are tried in turn: an unusable answer, a raised error and a missing
// table. The message names the list that was asked for, and version 3 adds the error text to it.
TEST_F(Favourites, AFailingListAnswersItsMessageAndOnlyVersion3ListsTheError) {
  SetText(kServices, "");
  auto r = As("GET", "/api/v2/favorites");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении избранных сервисов");
  EXPECT_TRUE(r.Errors().empty());
  // One failing list drops the whole answer; the documents already read are not returned as a
  // partial result.
  EXPECT_FALSE(r.body.as_object().contains("result"));
  EXPECT_TRUE(db_->Calls(kReports).empty());  // reading stops at the failing list

  r = As("GET", "/api/v3/favorites");
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении избранных сервисов");
  EXPECT_EQ(r.Errors().size(), 1u);

  db_->ScriptRaise(kReports, "нет отчётов");
  r = As("GET", "/api/v2/favorites/reports");
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении избранных отчётов");
  EXPECT_TRUE(r.Errors().empty());

  // Classes are read from this table directly, so renaming it makes the query itself fail. The
  // table is not renamed back, so checks that need classes have to come before this line.
  db_->Exec("alter table c rename to c_moved");
  r = As("GET", "/api/v3/favorites/classes");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении избранных классов");
  EXPECT_EQ(r.Errors().size(), 1u);
  r = As("GET", "/api/v2/favorites/documents");
  // The version 2 documents route reads classes, so it fails on the same table, but its message
  // speaks of documents.
  EXPECT_EQ(r.Msg(), "Возникла ошибка при получении избранных документов");
  EXPECT_TRUE(r.Errors().empty());
}

// The body is decoded into a fixed record and written out again, and that text is both sent and
// answered. Unknown keys such as x disappear, missing fields become empty texts, an absent list
// becomes null and an empty list stays empty.
TEST_F(Favourites, SavesSendTheDecodedRecordAndEchoIt) {
  // The functions disagree on the name of the user argument, so each case states it in userArg.
  // One jFav text serves for both the argument sent and the result answered.
  struct Case {
    const char* target;
    const char* body;
    const char* fn;
    const char* userArg;
    const char* jFav;
  } cases[] = {
      {"/api/v2/favorites", R"({"documents":[{"id":"1"}],"x":1})", "Сохранение избранного", "id_pers",
       R"({"documents":[{"id":"1","org":"","title":""}],"services":null,"reports":null})"},
      {"/api/v3/favorites", R"({"classes":[{"id":"9"}],"services":[],"reports":[{"id":"r","org":"o","title":"t"}]})",
       "Сохранение избранного", "id_pers", R"({"documents":null,"services":[],"reports":[{"id":"r","org":"o","title":"t"}]})"},
      {"/api/v2/favorites/documents", R"({"documents":[{"id":"7","title":"Счета"}]})", "ppers.save_favorites_documents",
       "userId", R"({"documents":[{"id":"7","org":"","title":"Счета"}]})"},
      {"/api/v3/favorites/documents", R"({"documents":[null]})", "ppers.save_favorites_documents_v3", "userId",
       R"({"documents":[{"id":"","org":"","title":""}]})"},
      {"/api/v3/favorites/classes", "{}", "ppers.save_favorites_classes", "userId", R"({"classes":null})"},
      {"/api/v2/favorites/services", R"({"services":[{"id":"s","org":"o"}]})", "сохранение избранных сервисов", "id_pers",
       R"({"services":[{"id":"s","org":"o","title":""}]})"},
      {"/api/v3/favorites/services", "null", "сохранение избранных сервисов", "id_pers", R"({"services":null})"},
      {"/api/v2/favorites/reports", R"({"reports":[]})", "сохранение избранных отчётов", "id_pers", R"({"reports":[]})"},
      {"/api/v3/favorites/reports", R"({"reports":null})", "сохранение избранных отчётов", "id_pers", R"({"reports":null})"},
  };
  for (const auto& c : cases) {
    // Several cases share a function, for example both combined routes, so the earlier calls must
    // go before exactly one can be expected.
    db_->ClearCalls();
    auto r = As("POST", c.target, c.body);
    ASSERT_EQ(r.Code(), 0) << c.target << " " << r.Msg();
    // In the version 3 combined case the posted classes are missing from this text: that route
    // saves documents, services and reports. A null inside a list becomes a record of empty texts.
    EXPECT_EQ(Json(r.Result()), c.jFav) << c.target;
    ASSERT_EQ(db_->Calls(c.fn).size(), 1u) << c.target;
    EXPECT_EQ(LastArg(c.fn, "jFav"), c.jFav) << c.target;
    EXPECT_EQ(LastArg(c.fn, c.userArg), user_) << c.target;
  }
}

TEST_F(Favourites, SaveRefusals) {
  // Bodies with the wrong shape: no JSON, an array, an object in place of a list, a number as id,
  // a number as record, and a cut-off object.
  for (const char* body : {"", "[]", R"({"documents":{}})", R"({"documents":[{"id":5}]})", R"({"documents":[1]})", "{"}) {
    auto r = As("POST", "/api/v2/favorites", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_TRUE(r.Errors().empty()) << body;
  }
  // A refused body must be turned away before the database is called.
  EXPECT_TRUE(db_->Calls("Сохранение избранного").empty());

  struct Case {
    const char* target;
    const char* fn;
    const char* msg;
  } cases[] = {
      {"/api/v3/favorites", "Сохранение избранного", "Возникла ошибка при сохранении избранного"},
      {"/api/v3/favorites/classes", "ppers.save_favorites_classes", "Возникла ошибка при сохранении избранных классов"},
      {"/api/v2/favorites/documents", "ppers.save_favorites_documents", "Возникла ошибка при сохранении избранных документов"},
      {"/api/v2/favorites/reports", "сохранение избранных отчётов", "Возникла ошибка при сохранении избранных отчётов"},
  };
  // The body {} decodes without error, so the failure comes from the scripted call. Unlike the
  // reads, a failed save lists no error text in version 3 either.
  for (const auto& c : cases) {
    db_->ScriptRaise(c.fn, "отказ");
    auto r = As("POST", c.target, "{}");
    EXPECT_EQ(r.Code(), 4002) << c.target;
    EXPECT_EQ(r.Msg(), c.msg) << c.target;
    EXPECT_TRUE(r.Errors().empty()) << c.target;
  }
}

}  // namespace
}  // namespace tarvik::testing
