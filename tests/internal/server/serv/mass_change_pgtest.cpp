// The mass change of a service table column: the rows come from a fake table engine, the saves
// go to "serv V2 SaveParametrs" of the fixture database, which records each JSON and refuses the
// rows test_mass_refusals names; and the route itself for both engines.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <functional>
#include <vector>

#include "internal/server/dbpg/registry.h"
#include "internal/server/serv/mass_change.h"
#include "pkg/httpserver/context.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

// Checks the mass change of a service table column: load the table, leave out the rows that may
// not change, save the others one by one and merge the outcomes into one reply. Most tests give
// ServeMassChange a fake engine made by Engine, which notes what it was asked in the seen fields
// and returns prepared rows. Run serves the handler on a small router, and Saves reads back the
// JSON of each save the database recorded. ServiceMassChangeV2 passes an empty engine instead and
// works on real table rows, both through the handler and through the route.
constexpr const char* kSave = "serv V2 SaveParametrs";

// Key names the cell inside a row, while IdPrmt is the column id that id_col and the saved
// siblings use.
common::TableField Field(const char* key, const char* idprmt) {
  common::TableField f;
  f.Key = key;
  f.IdPrmt = idprmt;
  return f;
}

// Three columns: 101 (the one changed), 102 and the dynamic column "7_11".
std::vector<common::TableField> Fields() { return {Field("c1", "101"), Field("c2", "102"), Field("c3", "7_11")}; }

// The c1 cell is passed as raw JSON, so a test can make it read-only or no object at all. The
// other two cells differ in value_id, one filled and one empty, which covers both ways a sibling's
// value is picked.
common::TableRow Row(const std::string& id, const std::string& c1 = R"({"value":"a"})") {
  return boost::json::parse(R"({"id":{"value":")" + id + R"("},"c1":)" + c1 +
                            R"(,"c2":{"value":"x","value_id":"X1"},"c3":{"value":"d","value_id":""}})")
      .as_object();
}

// The userId and id_row in this body are decoys: the saves must carry the caller's id and the
// loaded rows instead.
const std::string kBody =
    R"({"id_obj":"510","id_col":"101","id_param":"900","id_org":"o1","id_serv":"s","id_menu":"m","value":5,)"
    R"("filter":"f","customFilter":{"k":"v"},"columnFilter":{"c2":"x"},"userId":"x",)"
    R"("id_row":[{"id_row":"from the client"}]})";

class ServiceMassChange : public ::testing::Test {
protected:
  void SetUp() override {
    db_ = TestDatabase::Create("serv_mass_change");
    kit_ = std::make_unique<CredentialsKit>(*db_, 4);
    // Run hands the handler the database id "main", so its pool has to exist before any test calls
    // it.
    ASSERT_TRUE(dbpg::PoolConnectById("main"));
    user_ = kit_->Employee("Сидоров Семён", "sidorov", "p");
  }

  // An engine answering these fields and rows; what it was asked goes to seen_.
  doc::TableEngine Engine(std::vector<common::TableRow> rows, std::vector<common::TableField> fields = Fields()) {
    // Rows and fields are captured by copy because the parameters are gone once Engine returns.
    // The suite is captured by pointer, so the engine must not outlive it.
    return [this, rows, fields](std::string_view userId, common::Table& t, std::string_view extraWhere, bool all,
                                const doc::TableRequest&) -> global::Status {
      seenUser_ = userId;
      seenExtra_ = extraWhere;
      seenAll_ = all;
      seenFilter_ = t.Filter;
      // Copied before the engine alters the filter further down, so this holds what the handler
      // passed in.
      seenColumnFilter_ = t.ColumnFilter;
      seenIds_ = {t.IdObj, t.IdPrmt, t.IdOrg};
      t.Fields = fields;
      for (const auto& r : rows)
        if (auto st = t.Rows.Add(r); !st) return st;
      // Changes the table's own filter after loading. A save built from the table instead of the
      // client's body would then show this key, and the comparison of the saved JSON would fail.
      t.ColumnFilter["changed"] = "by the engine";
      return {};
    };
  }

  // The handler with the engine given, for the suite's user.
  Reply Run(const std::string& body, const doc::TableEngine& engine) {
    httpserver::Router router;
    router.POST("/mass", [&](httpserver::Context& c) {
      // No login runs on this router, so the user id is put into the context by hand.
      c.Set(httpserver::keys::kUserId, user_);
      serv::ServeMassChange(c, "main", engine);
    });
    return ServeOn(router, {"POST", "/mass", {}, body, "127.0.0.1"});
  }

  // Lists the saves in the order they were made, including those the database refused, since the
  // call is recorded either way.
  std::vector<boost::json::value> Saves() {
    std::vector<boost::json::value> out;
    for (const auto& call : db_->Calls(kSave)) out.push_back(boost::json::parse(call));
    return out;
  }
  // Throws when a save has no text id_row, so the test with such a row reads Saves directly.
  std::vector<std::string> SavedRows() {
    std::vector<std::string> out;
    for (const auto& s : Saves()) out.emplace_back(s.at("id_row").at(0).at("id_row").as_string());
    return out;
  }
  // The default code P0001 is what a plain RAISE EXCEPTION gives and counts as a refusal of one
  // row. Any other code stands for a real failure.
  void Refuse(const std::string& row, const std::string& message, const std::string& code = "P0001") {
    db_->Exec("insert into test_mass_refusals (id_row, message, code) values ($1, $2, $3)", {row, message, code});
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CredentialsKit> kit_;
  std::string user_, seenUser_, seenExtra_, seenFilter_;
  bool seenAll_ = false;
  std::map<std::string, std::string> seenColumnFilter_;
  std::vector<std::string> seenIds_;
};

TEST_F(ServiceMassChange, EachRowIsSavedWithItsSiblingsTheCallerAndTheFiltersAsSent) {
  auto r = Run(kBody, Engine({Row("r1"), Row("r2")}));
  ASSERT_EQ(Json(r.body), R"({"code":2000,"result":{"510":{}}})") << r.raw;
  EXPECT_EQ(seenUser_, user_);
  EXPECT_EQ(seenExtra_, "");
  // The engine is asked for all rows and with no extra condition, so the change is not limited to
  // one page.
  EXPECT_TRUE(seenAll_);
  // The middle value shows that the table's IdPrmt comes from id_param, not from id_col.
  EXPECT_EQ(seenIds_, (std::vector<std::string>{"510", "900", "o1"}));
  EXPECT_EQ(seenFilter_, "f");

  auto saves = Saves();
  ASSERT_EQ(saves.size(), 2u);
  // For siblings a filled value_id wins: 102 gives "X1", not "x". An empty or absent one falls
  // back to the value, so 7_11 gives "d" and 101 gives "a".
  EXPECT_EQ(saves[0], boost::json::parse(
                          R"({"id_serv":"s","id_col":"101","id_row":[{"id_row":"r1","siblings":)"
                          R"({"101":"a","102":"X1","7_11":"d"}}],"id_obj":"510","id_org":"o1","id_menu":"m",)"
                          R"("id_param":"900","value":5,"filter":"f","customFilter":{"k":"v"},)"
                          R"("columnFilter":{"c2":"x"},"userId":")" +
                          user_ + R"("})"))
      << "one row, the caller's id, the filters as the client sent them";
  EXPECT_EQ(saves[1].at("id_row"), boost::json::parse(R"([{"id_row":"r2","siblings":{"101":"a","102":"X1","7_11":"d"}}])"));
}

TEST_F(ServiceMassChange, RowsThatMayNotBeChangedOrNameNoColumnAreLeftOut) {
  // In the last case only r3 is saved. Readonly or _readonly set to true leaves a row out,
  // readonly false does not, and a cell that is no object is left out too.
  struct Case {
    std::string what;
    std::vector<common::TableRow> rows;
    std::string body;
    std::vector<std::string> saved;
  } cases[] = {
      {"no rows", {}, kBody, {}},
      {"id_col of no field", {Row("r1")}, R"({"id_obj":"510","id_col":"999"})", {}},
      {"read-only cells",
       {Row("r1", R"({"value":"a","readonly":true})"), Row("r2", R"({"value":"a","_readonly":true})"),
        Row("r3", R"({"value":"a","readonly":false})"), Row("r4", R"("not an object")")},
       kBody,
       {"r3"}},
  };
  for (const auto& c : cases) {
    db_->ClearCalls();
    auto r = Run(c.body, Engine(c.rows));
    EXPECT_EQ(r.Code(), 2000) << c.what;
    EXPECT_EQ(r.Msg(), "") << c.what;
    // With nothing saved the reply has no result key at all, which differs from the empty object
    // under the id that a save without data gives.
    if (c.saved.empty()) {
      EXPECT_EQ(Json(r.body), R"({"code":2000})") << c.what << ": no result";
    }
    EXPECT_EQ(SavedRows(), c.saved) << c.what;
  }
}

TEST_F(ServiceMassChange, TheLastFieldOfTheColumnAndTheFieldsOwnKeysDecide) {
  // Keys that skip numbers, a row key of no field, a column listed twice.
  std::vector<common::TableField> fields{Field("c1", "101"), Field("c4", "7_11"), Field("c6", "101")};
  // The c99 cell belongs to no field and must vanish, while the number in c4 stays a number in the
  // siblings.
  auto row = boost::json::parse(R"({"id":{"value":"r1"},"c1":{"value":"old","readonly":true},)"
                                R"("c4":{"value":1},"c6":{"value":"new"},"c99":{"value":"lost"}})")
                 .as_object();
  // The id is a number here, not a text. The row is still saved, but its entry has no id_row, and
  // without a c4 cell it has no sibling 7_11 either.
  auto noId = boost::json::parse(R"({"id":{"value":7},"c6":{"value":"n"}})").as_object();
  auto r = Run(kBody, Engine({row, noId}, fields));
  ASSERT_EQ(r.Code(), 2000) << r.raw;
  auto saves = Saves();
  ASSERT_EQ(saves.size(), 2u) << "c6, not c1, decides: the read-only c1 keeps no row out";
  // Column 101 is listed twice, and the later c6 wins, so the sibling is "new" and not "old".
  EXPECT_EQ(saves[0].at("id_row"), boost::json::parse(R"([{"id_row":"r1","siblings":{"101":"new","7_11":1}}])"));
  EXPECT_EQ(saves[1].at("id_row"), boost::json::parse(R"([{"siblings":{"101":"n"}}])")) << "no text id: saved without";
}

TEST_F(ServiceMassChange, RefusalsAreJoinedOnceEachAndTheLatestResultDecides) {
  struct Case {
    std::string what;
    // Prepares one case and runs after the loop has cleared the refusals, scripts and calls of the
    // case before.
    std::function<void()> arrange;
    std::string answer;
  } cases[] = {
      {"A, A, B; the last success has no error",
       [&] {
         // Three rows are refused and r4 succeeds. The repeated A is named once, the texts keep
         // the order of their first appearance, and r4's data becomes the result.
         Refuse("r1", "A");
         Refuse("r2", "A");
         Refuse("r3", "B");
         db_->ScriptResult(kSave, R"({"x":1})");
       },
       R"({"code":2000,"msg":"A[br][br]B","result":{"510":{"x":1}}})"},
      {"all refused",
       [&] {
         // Even with each row refused the code stays 2000; the refusals go into msg, and there is
         // no result.
         for (const char* row : {"r1", "r2", "r3", "r4"}) Refuse(row, std::string("R") + row);
       },
       R"({"code":2000,"msg":"Rr1[br][br]Rr2[br][br]Rr3[br][br]Rr4"})"},
      {"the last success says error",
       [&] {
         // Rows r1 to r3 succeed with an error in their result, so the latest success, r3,
         // decides. The reply is 4000 with its text E, and r4's refusal A is not mentioned.
         Refuse("r4", "A");
         db_->ScriptResult(kSave, R"({"error":"E"})");
       },
       R"({"code":4000,"msg":"E"})"},
      {"a result that is no object", [&] { db_->ScriptResult(kSave, R"("text")"); },
       R"({"code":2000,"result":{"510":{}}})"},
  };
  for (const auto& c : cases) {
    db_->Exec("delete from test_mass_refusals");
    db_->ClearScripts();
    db_->ClearCalls();
    c.arrange();
    auto r = Run(kBody, Engine({Row("r1"), Row("r2"), Row("r3"), Row("r4")}));
    EXPECT_EQ(Json(r.body), c.answer) << c.what;
    // All four rows are tried in each case, so a refused row does not stop those after it.
    EXPECT_EQ(SavedRows(), (std::vector<std::string>{"r1", "r2", "r3", "r4"})) << c.what;
  }
}

TEST_F(ServiceMassChange, AnotherSaveFailureStopsWithEarlierRowsSaved) {
  // Code 42000 is not a refusal, so the run ends at r2. The save of r1 was already made, and r3 is
  // not tried.
  Refuse("r2", "сбой", "42000");
  auto r = Run(kBody, Engine({Row("r1"), Row("r2"), Row("r3")}));
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Msg(), "Возникла ошибка при сохранении");
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"сбой"});
  EXPECT_EQ(SavedRows(), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(ServiceMassChange, LoadFailuresAnswerTheirOwnTexts) {
  // This engine fails at once, so a 4006 from the two bad bodies below also shows that a body is
  // checked before the table is loaded.
  const doc::TableEngine failing = [](std::string_view, common::Table&, std::string_view, bool,
                                      const doc::TableRequest&) -> global::Status { return global::Error("e"); };
  auto r = Run(kBody, failing);
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Ошибка при массовом изменении","errors":["e"]})");
  EXPECT_EQ(Run("not json", failing).Code(), 4006);
  // Valid JSON, but id_col has to be a text, so a number is refused like a broken body.
  EXPECT_EQ(Run(R"({"id_col":5})", failing).Code(), 4006);
  EXPECT_TRUE(Saves().empty());
}

TEST_F(ServiceMassChange, TheRouteReadsTablesOfTheServiceEngineThroughIt) {
  auto user = kit_->Employee("Козлов Кирилл", "kozlov", "p");
  // Goes through the kit's own routes, so it needs a bearer token of a real user instead of an id
  // set by hand.
  auto r = kit_->Call("POST", "/service/apply-mass-change", kBody, {kit_->Bearer(user, kit_->OpenFamily(user))});
  // Here the table has no configuration row: the services' engine says so.
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Ошибка при массовом изменении","errors":["результат пустой"]})");
  EXPECT_TRUE(Saves().empty());
}

// A table of engine v2 ("versionTable" 2) is loaded by the table engine itself: three rows of
// the caller, a row of another user that the filters keep out.
class ServiceMassChangeV2 : public ServiceMassChange {
protected:
  // The base suite comes first because the inserts below need its database and user.
  void SetUp() override {
    ServiceMassChange::SetUp();
    // This id 78 ties the data together: it is the id_serv of the table rows below and the id_obj
    // of the request body.
    db_->Exec("insert into applied_system (id_appl_sstm, name, id_obj) values (78, 'Склад', gen_random_uuid())");
    // The first entry is the table, whose configuration sets versionTable to 2. The second is its
    // column 7003, attached through id_prmt_own and reading the attribute discription.
    db_->ExecScript(
        "insert into p_serv (id_prmt, id_prmt_own, name, attr_prmt, tbl_prmt, id_dct_type, config, ord) values "
        "(30000300, null, 'Остатки', null, 'object_relation_count_service', 0, '{\"versionTable\":2}', '0'),"
        "(7003, 30000300, 'Описание', 'discription', 'object_relation_count_service', 14976, '{}', '1')");
    // The fourth row gets a random user id, so a load that ignored the caller would give four
    // saves instead of three.
    db_->Exec("insert into object_relation_count_service (id_serv, id_pers, id_prmt, discription) values "
              "(78, $1::uuid, 30000300, 'один'), (78, $1::uuid, 30000300, 'два'), (78, $1::uuid, 30000300, 'три'),"
              "(78, gen_random_uuid(), 30000300, 'чужая')",
              {user_});
    db_->ScriptResult("first hidden serv", "[]");
  }
  const std::string body_ = R"({"id_obj":"78","id_col":"7003","id_param":"30000300","value":"новое"})";
};

TEST_F(ServiceMassChangeV2, EveryRowOfTheCallerIsSaved) {
  // With an empty engine the handler has to load the table itself.
  auto r = Run(body_, doc::TableEngine{});
  ASSERT_EQ(Json(r.body), R"({"code":2000,"result":{"78":{}}})") << r.raw;
  std::vector<std::string> siblings;
  for (const auto& s : Saves()) {
    ASSERT_EQ(s.at("id_row").as_array().size(), 1u);
    // The database generates the row ids, so the test can only require that one is present.
    EXPECT_FALSE(s.at("id_row").at(0).at("id_row").as_string().empty());
    siblings.emplace_back(s.at("id_row").at(0).at("siblings").at("7003").as_string());
    EXPECT_EQ(s.at("value"), "новое");
  }
  // The order of the rows is not part of the check, so both lists are compared sorted; the
  // expected one is in byte order.
  std::sort(siblings.begin(), siblings.end());
  EXPECT_EQ(siblings, (std::vector<std::string>{"два", "один", "три"}));
}

TEST_F(ServiceMassChangeV2, TheRouteServesThem) {
  for (const char* base : {"/api/v2", "/api/v3"}) {
    // Keeps the count at three for each base address; without it the second round would find six.
    db_->ClearCalls();
    auto r = kit_->Send("POST", std::string(base) + "/service/apply-mass-change", body_,
                        {kit_->Bearer(user_, kit_->OpenFamily(user_))});
    EXPECT_EQ(Json(r.body), R"({"code":2000,"result":{"78":{}}})") << base;
    EXPECT_EQ(Saves().size(), 3u) << base;
  }
}

TEST_F(ServiceMassChangeV2, LoadFailuresOfTheTableEngine) {
  // With no code given the raised message itself becomes msg. With 42000 the client gets the
  // general text, and the errors list holds one entry.
  db_->ScriptRaise("pglobal.multi_level_header_serv_4", "Нет доступа");
  EXPECT_EQ(Json(Run(body_, doc::TableEngine{}).body), R"({"code":4000,"msg":"Нет доступа"})");
  db_->ScriptRaise("pglobal.multi_level_header_serv_4", "сбой", "42000");
  auto other = Run(body_, doc::TableEngine{});
  EXPECT_EQ(other.Code(), 4000);
  EXPECT_EQ(other.Msg(), "Ошибка при загрузке таблицы");
  EXPECT_EQ(other.Errors().size(), 1u);
  EXPECT_TRUE(Saves().empty());
}

}  // namespace
}  // namespace tarvik::testing
