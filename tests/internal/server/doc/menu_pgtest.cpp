// The document menu against the fixture's scripted menu texts.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/menu_doc.h"
#include "pkg/global/json.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::LastCall;
using tarvik::testing::TestDatabase;

constexpr const char* kUser = "6b3a6d4e-0000-4000-8000-0000000000b1";
constexpr const char* kOrg = "6b3a6d4e-0000-4000-8000-0000000000a1";
constexpr const char* kStage = "6b3a6d4e-0000-4000-8000-0000000000e1";
constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-00000000e001";        // class 501, act 1, versioning
constexpr const char* kExecution = "6b3a6d4e-0000-4000-8000-00000000e002";  // class 10, an execution document
constexpr const char* kAnnulled = "6b3a6d4e-0000-4000-8000-00000000e003";   // act 2
constexpr const char* kPlain = "6b3a6d4e-0000-4000-8000-00000000e004";      // class 501, act 1, no versioning

// The tests compare whole JSON texts, so key order and left-out empty fields are part of what they
// check. A failed write is reported here, but the partial text is still returned.
std::string Json(const std::vector<common::MenuDoc>& menu) {
  std::string out;
  EXPECT_TRUE(global::JsonKind<std::vector<common::MenuDoc>>::Write(out, menu));
  return out;
}

class MenuTest : public tarvik::testing::StubSuite {
protected:
  static void SetUpTestSuite() {
    // The rows are shared by the whole suite, and a row that already exists is left as it is. A
    // test that changes one must put it back itself, since nothing here resets it.
    Db().Exec(R"(insert into object (id_obj, id_cls, act, id_grown, id_stage, versioning, execution) values
      ($1, 501, 1, $5, $6, true, false), ($2, 10, 1, $5, $6, false, true), ($3, 501, 2, $5, $6, true, false),
      ($4, 501, 1, $5, $6, false, false) on conflict (id_obj) do nothing)",
              {kDoc, kExecution, kAnnulled, kPlain, kOrg, kStage});
  }
  void SetUp() override {
    StubSuite::SetUp();
    // The default create row: q1 ends up as the class (and as the id of "new"), q3 as the
    // organisation, and a false nocopy keeps the copy item. Tests that need another create group
    // script over it.
    Db().ScriptResult("меню документа - Создание", R"([{"q1":"501","q3":"org-1","nocopy":false}])");
  }
  // In each row idetap and name become the item's id and title. The position is not answered, but
  // it steers the separators and whether a reason is needed.
  static void Transitions(const std::string& rows) { Db().ScriptResult("object_documentmanagement", rows); }
  static MenuResult Menu(const char* doc = kDoc, const char* link = "") { return GetMenuDoc("main", link, kUser, doc); }
  // The group of that type, as its JSON text ("" when there is none).
  static std::string Group(const MenuResult& m, std::string_view type) {
    // The group is wrapped in a one-element list, so expected texts start with "[{" even for a
    // single group.
    for (const auto& g : m.menu)
      if (g.Type == type) return Json({g});
    return "";
  }
};

TEST_F(MenuTest, TheFourGroupsInTheirOrderWithWhatTheTextsWereGiven) {
  // The scripted result is JSON, hence the inner quotes: a bare string stands for a single text
  // value. It becomes the title of the state group.
  Db().ScriptResult("document title", R"("Черновик")");
  Transitions(R"([{"idetap":"s2","name":"На согласование","direction":"forward","pos":10}])");
  // The extension list arrives as JSON text inside a string and has to be decoded:
  // "[\"pdf\",\"xlsx\"]" is answered as a real array.
  Db().ScriptResult("меню документа - печать",
                    R"([{"id":"r1","title":"Счёт","format":"pdf","type":"report","extList":"[\"pdf\",\"xlsx\"]"}])");
  Db().ScriptResult("меню документа - дополнительно",
                    R"([{"type":"action","name":"Пересчитать","filename":"f.sql","org":"org-2","idcls":"77",)"
                    R"("idprmt":"900","format":"json","icon":"calc","extList":"[\"a\"]","confirmable":true}])");
  auto m = Menu();
  ASSERT_EQ(m.error, "");
  // One comparison fixes both the order of the groups and that of the keys. "New" carries the
  // class 501 as its id, while copy, new version and the additional action carry the document's
  // own id.
  EXPECT_EQ(Json(m.menu),
            std::string(R"([{"items":[{"id":"501","title":"Новый","idOrg":"org-1","type":"new","idCls":"501"},)") +
                R"({"id":")" + kDoc + R"(","title":"Копию","idOrg":"org-1","type":"copy","idCls":"501"},)" +
                R"({"id":")" + kDoc + R"(","title":"Новую версию","idOrg":"org-1","type":"new_version","idCls":"501"}],)" +
                R"("title":"Создать","type":"document_create"},)" +
                R"({"items":[{"id":"s2","title":"На согласование","direction":"forward"}],"title":"Черновик","type":"state"},)" +
                R"({"items":[{"id":"r1","title":"Счёт","type":"report","format":"pdf","extList":["pdf","xlsx"]}],)" +
                R"("title":"Печать","type":"report"},)" +
                R"({"items":[{"id":")" + kDoc + R"(","idParam":"900","title":"Пересчитать","idOrg":"org-2","type":"action",)" +
                R"("format":"json","fileName":"f.sql","idCls":"77","icon":"calc","confirmable":true,"extList":["a"]}],)" +
                R"("title":"Дополнительно","type":"additionally"}])");
  EXPECT_EQ(LastCall(Db(), "меню документа - Создание"), boost::json::parse(R"({"id_cls":501,"userid":")" +
                                                                             std::string(kUser) + R"("})"));
  // The current state bound here is the id_stage of the document's row, and the class is a number,
  // not a text.
  EXPECT_EQ(LastCall(Db(), "object_documentmanagement"),
            boost::json::parse(std::string(R"({"id_cls":501,"user_id":")") + kUser + R"(","id_obj":")" + kDoc +
                               R"(","currentstate":")" + kStage + R"("})"));
  // The title is asked for the stage, not for the document: id_obj is kStage here.
  EXPECT_EQ(LastCall(Db(), "document title"), boost::json::parse(std::string(R"({"id_obj":")") + kStage + R"("})"));
  EXPECT_EQ(LastCall(Db(), "меню документа - печать"),
            boost::json::parse(std::string(R"({"id_cls":501,"userid":")") + kUser + R"(","idobj":")" + kDoc +
                               R"(","idgrown":")" + kOrg + R"("})"));
  // The additional actions are given exactly the values the transitions were given, so a value
  // added to one has to be added to the other.
  EXPECT_EQ(LastCall(Db(), "меню документа - дополнительно"), LastCall(Db(), "object_documentmanagement"));
  // The link "all_document" counts as the whole document and gives the same menu as an empty link;
  // a section link gives none.
  EXPECT_EQ(Json(Menu(kDoc, "all_document").menu), Json(m.menu));
}

TEST_F(MenuTest, SeparatorsOpenEachSection) {
  struct Case {
    const char* positions;
    const char* titles;  // of the state group's items
  };
  // What the cases pin down: position 1000 gets a separator each time, even when repeated or first
  // in the list. 10 after -5 opens a section and 20 stays in it, while 150 opens the next. A first
  // row of -5 or 5 has none before it, and neither does 5 after 1000 or 7 after -1.
  const Case cases[] = {
      {"-5,10,20,150,1000,1000", "t-5 - t10 t20 - t150 - t1000 - t1000"},
      {"1000,5", "- t1000 t5"},
      {"5,-1,7", "t5 t-1 t7"},
  };
  for (const auto& k : cases) {
    boost::json::array rows;
    std::string pos;
    // Cuts one number off the front per round. Without a further comma, substr takes the whole
    // remainder and the rest becomes empty, which ends the loop.
    for (std::string_view rest = k.positions; !rest.empty();) {
      auto comma = rest.find(',');
      pos = std::string(rest.substr(0, comma));
      // The title repeats the position, so the joined titles show the order of the items as well
      // as the places of the separators.
      rows.push_back({{"idetap", "e" + pos}, {"name", "t" + pos}, {"direction", "forward"}, {"pos", std::stoi(pos)}});
      rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    }
    Transitions(*global::ToJson(rows));
    auto m = Menu();
    ASSERT_EQ(m.error, "") << k.positions;
    std::string titles;
    for (const auto& g : m.menu)
      if (g.Type == "state")
        for (const auto& item : g.Items) titles += (titles.empty() ? "" : " ") + item.Title;
    EXPECT_EQ(titles, k.titles) << k.positions;
  }
  auto m = Menu();
  for (const auto& g : m.menu)
    for (const auto& item : g.Items)
      if (item.Title == "-") {
        common::MenuDoc one;
        one.Items.push_back(item);
        EXPECT_EQ(Json({one}), R"([{"items":[{"title":"-"}]}])");
      }
}

TEST_F(MenuTest, GoingBackNeedsAReasonButFromTheFinalPosition) {
  Transitions(R"([{"idetap":"a","name":"A","direction":"backward","pos":1000},
                  {"idetap":"b","name":"B","direction":"backward","pos":20},
                  {"idetap":"c","name":"C","direction":"forward","pos":30}])");
  // Going back from 20 sets needReason, going back from 1000 does not, and the forward row never
  // asks for one. The leading "-" belongs to position 1000. The group has no title because
  // "document title" is not scripted here.
  EXPECT_EQ(Group(Menu(), "state"),
            R"([{"items":[{"title":"-"},{"id":"a","title":"A","direction":"backward"},)"
            R"({"id":"b","title":"B","needReason":true,"direction":"backward"},{"id":"c","title":"C","direction":"forward"}],)"
            R"("type":"state"}])");
}

TEST_F(MenuTest, TheCreateGroupByTheDocument) {
  // An annulled or execution document has none; the state group is still made.
  for (const char* doc : {kAnnulled, kExecution}) {
    auto m = Menu(doc);
    ASSERT_EQ(m.error, "") << doc;
    EXPECT_EQ(Group(m, "document_create"), "") << doc;
    // SetUp has scripted a create row, so it is the document itself that rules the group out.
    // Without transitions or a title the state group shrinks to its type alone.
    EXPECT_EQ(Json(m.menu), R"([{"type":"state"}])") << doc;
  }
  // Without versioning there is no new version; "nocopy" drops the copy.
  Db().ScriptResult("меню документа - Создание", R"([{"q1":"501","q3":"org-1","nocopy":true}])");
  // Two conditions meet in this one call: kPlain has versioning off, which removes the new
  // version, and nocopy removes the copy. Only "new" is left.
  EXPECT_EQ(Group(Menu(kPlain), "document_create"),
            R"([{"items":[{"id":"501","title":"Новый","idOrg":"org-1","type":"new","idCls":"501"}],)"
            R"("title":"Создать","type":"document_create"}])");
  // No row: no group.
  Db().ScriptResult("меню документа - Создание", "[]");
  EXPECT_EQ(Group(Menu(), "document_create"), "");
}

TEST_F(MenuTest, AnExecutionOfClassTenIsOfferedInTheDocumentsOrganisation) {
  // With the flag cleared, the class 10 document is no longer an execution itself and may be
  // offered a new one.
  Db().Exec("update object set execution = false where id_obj = $1", {kExecution});
  auto m = Menu(kExecution);
  // Put back before the first assertion: a failing ASSERT leaves the test at once, and the changed
  // row would then reach the other tests.
  Db().Exec("update object set execution = true where id_obj = $1", {kExecution});
  ASSERT_EQ(m.error, "");
  // The organisations differ on purpose. "New" and "copy" take org-1 from the create row, while
  // the new execution takes kOrg from the document's id_grown. The class stays 501 from q1,
  // although the document is of class 10.
  EXPECT_EQ(Group(m, "document_create"),
            std::string(R"([{"items":[{"id":"501","title":"Новый","idOrg":"org-1","type":"new","idCls":"501"},)") +
                R"({"id":")" + kExecution + R"(","title":"Копию","idOrg":"org-1","type":"copy","idCls":"501"},)" +
                R"({"id":")" + kExecution + R"(","title":"Новое исполнение","idOrg":")" + kOrg +
                R"(","type":"new_execution","idCls":"501"}],"title":"Создать","type":"document_create"}])");
}

TEST_F(MenuTest, AdditionalActionsWithoutOrganisationOrClass) {
  // "-1" stands for no organisation and no class, so both keys are left out of the item, as is the
  // extension list "x", which is not JSON.
  Db().ScriptResult("меню документа - дополнительно",
                    R"([{"type":"t","name":"N","org":"-1","idcls":"-1","extList":"x"}])");
  EXPECT_EQ(Group(Menu(), "additionally"),
            std::string(R"([{"items":[{"id":")") + kDoc +
                R"(","title":"N","type":"t"}],"title":"Дополнительно","type":"additionally"}])");
  // "confirmable" is true only for a true flag.
  BodySwap swap(Db(), "меню документа - дополнительно", "select 't' as type, 'N' as name, 1 as confirmable");
  // The flag is the integer 1 here, not a boolean, and the key has to be absent.
  EXPECT_EQ(Group(Menu(), "additionally").find("confirmable"), std::string::npos);
}

TEST_F(MenuTest, APrintedFormsListThatDoesNotDecodeIsLeftOut) {
  // "x" is not JSON at all, and "[1]" is JSON but not a list of texts. Either way only extList is
  // dropped and the printed form itself stays in the menu.
  Db().ScriptResult("меню документа - печать", R"([{"id":"r1","title":"Т","extList":"x"},{"id":"r2","extList":"[1]"}])");
  EXPECT_EQ(Group(Menu(), "report"),
            R"([{"items":[{"id":"r1","title":"Т"},{"id":"r2"}],"title":"Печать","type":"report"}])");
}

TEST_F(MenuTest, ASectionLinkHasNoMenu) {
  auto m = Menu(kDoc, "s1");
  EXPECT_EQ(m.error, "");
  EXPECT_TRUE(m.menu.empty());
  // No recorded call shows that the link is checked before the create text would run.
  EXPECT_TRUE(Db().Calls("меню документа - Создание").empty());
}

TEST_F(MenuTest, Failures) {
  for (const char* title :
       {"меню документа - Создание", "object_documentmanagement", "меню документа - печать", "меню документа - дополнительно"}) {
    Db().ScriptRaise(title, "сбой");
    auto m = Menu();
    EXPECT_EQ(m.error, kMenuErrLoad) << title;
    // Each of the four texts is required: when one fails, the answer holds the error alone and no
    // group made from the others.
    EXPECT_TRUE(m.menu.empty()) << title;
    Db().ClearScripts();
    // Clearing the scripts also drops the create row of SetUp, so it is scripted again for the
    // next round.
    Db().ScriptResult("меню документа - Создание", R"([{"q1":"501","q3":"org-1","nocopy":false}])");
  }
  // The state's title is only decoration.
  Db().ScriptRaise("document title", "сбой");
  EXPECT_EQ(Menu().error, "");

  // A well-formed id without a row in object has an error of its own, apart from the missing class
  // below.
  auto unknown = Menu("6b3a6d4e-0000-4000-8000-00000000efff");
  EXPECT_EQ(unknown.error, kMenuErrObject);
  {
    // "where false" keeps the column but yields no row, so the class is missing without the query
    // failing. A query that does fail gives the database error instead. The braces end one swap
    // before the next begins.
    BodySwap none(Db(), "getidclsbyidobj", "select 1 as id_cls where false");
    EXPECT_EQ(Menu().error, kMenuErrClass);
  }
  {
    BodySwap failing(Db(), "getidclsbyidobj", "select * from no_such_table");
    EXPECT_EQ(Menu().error, kMenuErrDatabase);
  }
  EXPECT_EQ(GetMenuDoc("no-such-database", "", kUser, kDoc).error, kMenuErrConnect);
}

TEST_F(MenuTest, OnTheConnectionsOfItsCaller) {
  // A caller holding both connections of the pool still gets its menu.
  auto conns = dbpg::NewConnections({}, "main", kMaxConns);
  ASSERT_TRUE(conns.ok()) << conns.error().Message();
  // This overload works on the two connections passed in. Taking one from the pool would have to
  // wait, as this test holds them all.
  auto m = GetMenuDoc((*conns)[0], (*conns)[1], "", kUser, kDoc);
  EXPECT_EQ(m.error, "");
  // The create and state groups; the print and additional texts are not scripted here and add
  // none.
  EXPECT_EQ(m.menu.size(), 2u);
}

}  // namespace
}  // namespace tarvik::doc
