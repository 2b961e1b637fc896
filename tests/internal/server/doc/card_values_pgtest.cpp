// The card's values: the walk over a card's rows against the fixture's scripted texts.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/card_values.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;
using tarvik::testing::BodySwap;
using tarvik::testing::LastCall;

// These ids are separate from the ones the value query tests insert, so the two suites don't
// change each other's documents.
constexpr const char* kUser = "6b3a6d4e-0000-4000-8000-0000000000b1";
constexpr const char* kOrg = "6b3a6d4e-0000-4000-8000-0000000000a1";
constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-00000000f001";
// Differs from kDoc in its execution flag alone, which is what the last step of the table modes
// test needs.
constexpr const char* kExecution = "6b3a6d4e-0000-4000-8000-00000000f002";
// Never inserted as an object: whether the user may open it is answered by a scripted result.
constexpr const char* kLinked = "6b3a6d4e-0000-4000-8000-00000000f0aa";

// The error message is read in the streamed part, which runs only if the expectation fails, so a
// missing error is never dereferenced.
ConfigParam Config(const std::string& json) {
  auto c = common::DecodeConfigParam(json);
  EXPECT_FALSE(c.error) << json << ": " << c.error->Message();
  return c.value;
}

// Fixture around insertingValues. A test puts a parameter's configuration and values into values_
// with Set, scripts the database's answers, and lets Fill run the walk and return the components
// as JSON. LastCall and Calls then show what the walk asked the database.
class CardValuesTest : public tarvik::testing::StubSuite {
protected:
  static void SetUpTestSuite() {
    // Both documents have kOrg as id_grown. Rows that exist already are kept, so later runs work
    // without a delete.
    Db().Exec(R"(insert into object (id_obj, id_cls, act, id_grown, execution) values
      ($1, 601, 1, $3, false), ($2, 601, 1, $3, true) on conflict (id_obj) do nothing)",
              {kDoc, kExecution, kOrg});
  }
  void SetUp() override {
    // This override replaces the base class's SetUp, so the base's own preparation has to be
    // called explicitly.
    StubSuite::SetUp();
    values_ = {};
    values_.DocId = kDoc;
    values_.UserId = kUser;
    values_.DatabaseId = "main";
  }
  // The components of the first row after the walk, as JSON text.
  std::string Fill(const std::string& components) {
    // The components are wrapped into a card with a single row, because the decoder and the walk
    // take whole cards.
    auto card = common::DecodeCard(R"({"rows":[{"components":)" + components + "}]}");
    EXPECT_TRUE(card.ok()) << components;
    insertingValues(*card, values_);
    // The result goes through CardToJson, so the tests compare what a client receives: which keys
    // are left out and in what order the others stand. Parsing it again keeps that order.
    auto json = boost::json::parse(*common::CardToJson(*card));
    return *global::ToJson(json.at("rows").at(0).at("components"));
  }
  // Writes all four maps for one id, so arguments left out clear what an earlier call set. Set(10,
  // "{}", "f.pdf") after a link, for instance, leaves neither its object's id nor its state
  // behind.
  void Set(int64_t id, const std::string& config, const std::string& value = "", const std::string& valueId = "",
           const std::string& state = "") {
    values_.Configs[id] = Config(config);
    values_.Values[id] = value;
    values_.ValueIds[id] = valueId;
    values_.States[id] = state;
  }

  // The input of the walk: the document, user and database, plus four maps keyed by parameter id.
  // Tests that need no value fill Configs directly, and the walk has to cope with ids absent from
  // the other maps.
  CardValues values_;
};

TEST_F(CardValuesTest, ALinkWithItsObjectAccessAndStrikeThrough) {
  // State "2" marks the linked object as annulled, which is what adds the line-through style.
  Set(10, R"({"visible":true})", "Д-12", kLinked, "2");
  Db().ScriptResult("pobj.is_access_class", "true");
  EXPECT_EQ(Fill(R"([{"type":"link","id":"10"}])"),
            std::string(R"([{"type":"link","id":"10","visible":true,"access":true,"value":"Д-12","value_id":")") +
                kLinked + R"(","style":{"textDecoration":"line-through"}}])");
  // The access question names the linked object, not the card's document.
  EXPECT_EQ(LastCall(Db(), "pobj.is_access_class"),
            boost::json::parse(std::string(R"({"userid":")") + kUser + R"(","idobj":")" + kLinked + R"("})"));
  // A longer state that begins with 2 is no annulment.
  Set(10, R"({"visible":true})", "Д-12", kLinked, "21");
  // A refused access isn't written as false: the key is left out, while the value and its id still
  // show.
  Db().ScriptResult("pobj.is_access_class", "false");
  EXPECT_EQ(Fill(R"([{"type":"link","id":"10"}])"),
            std::string(R"([{"type":"link","id":"10","visible":true,"value":"Д-12","value_id":")") + kLinked + R"("}])");
  // An empty value is null, also with an id; without an id no access is asked.
  Set(10, "{}", "", kLinked);
  EXPECT_EQ(Fill(R"([{"type":"file","id":"10","value":"old"}])"), R"([{"type":"file","id":"10","visible":false}])");
  // The links above have already asked for access, so the log must be emptied before the test can
  // prove that no question was asked.
  Db().ClearCalls();
  Set(10, "{}", "f.pdf");
  EXPECT_EQ(Fill(R"([{"type":"photo","id":"10"}])"), R"([{"type":"photo","id":"10","visible":false,"value":"f.pdf"}])");
  EXPECT_TRUE(Db().Calls("pobj.is_access_class").empty());
}

// The component starts with the value "старое", so a case that expects it back proves that the
// walk left the value alone, while any other result was written by the walk.
TEST_F(CardValuesTest, ValuesByComponentType) {
  struct Case {
    const char* type;
    const char* value;
    const char* shows;  // the "value" key, or "" for none
  };
  // "t" makes a bool true; "x" and the empty string give false, not a missing key. An objects
  // value has to be valid JSON, so "x" is dropped and the old value stays. A button takes no value
  // at all.
  const Case cases[] = {
      {"bool", "t", "true"},
      {"bool", "x", "false"},
      {"bool", "", "false"},
      {"objects", R"([{"id":"1"}])", R"([{"id":"1"}])"},
      {"objects", "x", R"("старое")"},
      {"text", "", R"("")"},
      {"number", "12.5", R"("12.5")"},
      {"button", "нажать", R"("старое")"},
  };
  for (const auto& k : cases) {
    Set(20, "{}", k.value);
    auto json = boost::json::parse(Fill(std::string(R"([{"type":")") + k.type + R"(","id":"20","value":"старое"}])"));
    // A missing key becomes an empty C++ string, while a present but empty value is serialized as
    // two quotation marks. The text case expects the second.
    const auto* v = json.at(0).as_object().if_contains("value");
    EXPECT_EQ(v ? *global::ToJson(*v) : "", k.shows) << k.type << " " << k.value;
  }
}

TEST_F(CardValuesTest, FormatsAndFlagsFromTheConfiguration) {
  // Each setting has to appear under its own key in the first component. The confirmBox object
  // shows up as the flag confirmable, even when it is empty.
  Set(30, R"({"format":"dd.mm.yyyy hh24:mi","confirm":"Точно?","elems":[1],"dependent":true,"collapsable":true,
    "expanded":true,"manualReload":true,"raw":true,"lockWhileSave":true,"confirmBox":{},"visible":true})");
  // Shared by a text and a month component, to show that the format is handled by component type.
  Set(31, R"({"format":"dd.mm.yyyy"})");
  // For the date the database pattern is rewritten for the client: dd.mm.yyyy hh24:mi becomes
  // DD.MM.YYYY HH:mm. The text component gets its pattern unchanged. What the structure sets
  // itself wins over the configuration: the month keeps YYYY, and the date keeps its elems "own"
  // instead of [1].
  EXPECT_EQ(Fill(R"([{"type":"date","id":"30","elems":"own"},{"type":"text","id":"31"},{"type":"month","id":"31","format":"YYYY"}])"),
            R"([{"type":"date","id":"30","confirmable":true,"lockWhileSave":true,"dependent":true,"confirm":"Точно?",)"
            R"("format":"DD.MM.YYYY HH:mm","visible":true,"collapsable":true,"expanded":true,"manualReload":true,)"
            R"("value":"","raw":true,"elems":"own"},)"
            R"({"type":"text","id":"31","format":"dd.mm.yyyy","visible":false,"value":""},)"
            R"({"type":"month","id":"31","format":"YYYY","visible":false,"value":""}])");
}

TEST_F(CardValuesTest, ReadOnlyAndInfoDecoding) {
  // A bind of -1 makes the component read-only even though readonly is false.
  ConfigParam bound = Config(R"({"bind":-1,"readonly":false})");
  values_.Configs[40] = bound;
  values_.Configs[41] = Config(R"({"infodecoding":"x"})");
  values_.Configs[42] = Config(R"({"infodecoding":"x","infodecodingaccesskdo":true})");
  // A copy of 42 in which nothing but the right to edit differs, so 42 and 43 together show what
  // that right changes.
  ConfigParam editable = values_.Configs[42];
  editable.StateKDO.Edit = true;
  values_.Configs[43] = editable;
  values_.Configs[44] = Config(R"({"readonly":true})");
  // Ids 40 to 45 stand in order, so index i below is parameter 40 + i. The last one has no
  // configuration, and the readonly it brings from the structure is removed.
  auto json = boost::json::parse(Fill(R"([{"type":"text","id":"40"},{"type":"text","id":"41"},{"type":"text","id":"42"},
    {"type":"text","id":"43"},{"type":"text","id":"44"},{"type":"text","id":"45","readonly":true}])"));
  // Gives an empty string for an absent key, which is how a false flag appears in the JSON.
  auto at = [&](int i, const char* key) {
    const auto* v = json.at(i).as_object().if_contains(key);
    return v ? *global::ToJson(*v) : std::string();
  };
  EXPECT_EQ(at(0, "readonly"), "true");
  EXPECT_EQ(at(1, "readonly"), "true");
  EXPECT_EQ(at(1, "infodecoding"), R"("x")");
  EXPECT_EQ(at(2, "infodecoding"), "");  // the right to edit is needed to see it
  EXPECT_EQ(at(2, "readonly"), "true");
  EXPECT_EQ(at(3, "infodecoding"), R"("x")");
  EXPECT_EQ(at(4, "readonly"), "true");
  EXPECT_EQ(at(5, "readonly"), "");  // no configuration: not read-only
}

TEST_F(CardValuesTest, DecorationsTheFirstThatHoldsWins) {
  // The replaced query looks at the text of the condition itself, so "yes" holds and "no" doesn't,
  // and the cases need no real SQL conditions.
  BodySwap swap(Db(), "doc GetDecoration", "select :decorationCondition like 'yes%'");
  struct Case {
    const char* decorations;
    const char* shows;
  };
  // In the first case "no" fails and "yes" gives "b"; in the second "a" is taken although another
  // entry follows. When no condition holds, the structure's class is removed. In the last case
  // each entry lacks a condition or a class, and there the structure's class stays.
  const Case cases[] = {
      {R"([{"condition":"no","class":"a"},{"condition":"yes","class":"b"}])", R"("b")"},
      {R"([{"condition":"yes","class":"a"},{"condition":"no","class":"b"}])", R"("a")"},
      {R"([{"condition":"no","class":"a"}])", ""},
      {R"([{"condition":"","class":"a"},{"condition":"yes","class":""}])", R"("структура")"},
  };
  for (const auto& k : cases) {
    Set(50, std::string(R"({"decoration":)") + k.decorations + "}");
    auto json = boost::json::parse(Fill(R"([{"type":"text","id":"50","class":"структура"}])"));
    const auto* v = json.at(0).as_object().if_contains("class");
    EXPECT_EQ(v ? *global::ToJson(*v) : "", k.shows) << k.decorations;
  }
}

TEST_F(CardValuesTest, TooltipsTitlesAndRemovability) {
  Db().ScriptResult("get help prmt", R"([{"help":"Справка"}])");
  // The title's query gets the component's own id, so 61 gives "Таблица 61".
  BodySwap title(Db(), "test changename", "select 'Таблица ' || :id_prmt::text");
  // Comparing the parameter with itself is true only when a user is really passed; a null would
  // not give true.
  BodySwap removable(Db(), "test not removable", "select :userid = :userid");
  // The value tooltip is an SQL expression and not finished text: for id 60 it evaluates to
  // "Всего: 60".
  Set(60, R"({"valuetooltip":"'Всего: ' || :id_prmt::text","notRemovableQuery":"test not removable"})");
  // This expression yields no row, so the table keeps the tooltip "своя" from its structure.
  values_.Configs[61] = Config(R"({"changename":"test changename","valuetooltip":"1 where false","visible":true})");
  EXPECT_EQ(Fill(R"([{"type":"text","id":"60"},{"type":"table","id":"61","valuetooltip":"своя"}])"),
            R"([{"type":"text","id":"60","tooltip":"Справка","valuetooltip":"Всего: 60","visible":false,"value":"",)"
            R"("notRemovable":true},)"
            R"({"type":"table","id":"61","title":"Таблица 61","tooltip":"Справка","valuetooltip":"своя","visible":true}])");
  // The components are walked in order, so the last help request belongs to 61.
  EXPECT_EQ(LastCall(Db(), "get help prmt"), boost::json::parse(std::string(R"({"id_obj":")") + kDoc + R"(","id_prmt":61})"));
  // Two rows are no answer: the structure's tooltip stays.
  Db().ScriptResult("get help prmt", R"([{"help":"a"},{"help":"b"}])");
  // Id 62 has no configuration, but its help is still looked up.
  EXPECT_EQ(Fill(R"([{"type":"text","id":"62","tooltip":"своя"}])"),
            R"([{"type":"text","id":"62","tooltip":"своя","visible":false,"value":""}])");
}

TEST_F(CardValuesTest, TableModes) {
  // Of several root classes the first is used: 700 is asked about and written as idcls, 701 is
  // not.
  values_.Configs[70] = Config(R"({"id_cls_root":[700, 701]})");
  // An org of "-1" means there is nothing the user may pick, and mode 3 turns into -1.
  Db().ScriptResult("getlistdoc one class", R"([{"org":"-1"}])");
  EXPECT_EQ(Fill(R"([{"type":"table","id":"70","mode":3}])"), R"([{"type":"table","id":"70","mode":-1,"visible":false}])");
  Db().ScriptResult("getlistdoc one class", R"([{"org":"org-7"}])");
  // With a real org the mode stays 3, and the component also gets the org and the class it needs
  // for picking documents. A tree is treated like a table.
  EXPECT_EQ(Fill(R"([{"type":"tree","id":"70","mode":3}])"),
            R"([{"type":"tree","id":"70","mode":3,"org":"org-7","idcls":700,"visible":false}])");
  EXPECT_EQ(LastCall(Db(), "getlistdoc one class"),
            boost::json::parse(std::string(R"({"userid":")") + kUser + R"(","id_cls":700})"));
  // No row, or no class to ask for: no documents to pick.
  Db().ScriptResult("getlistdoc one class", "[]");
  EXPECT_EQ(Fill(R"([{"type":"table","id":"70","mode":3}])"), R"([{"type":"table","id":"70","mode":-1,"visible":false}])");
  // Empties the log, so that the check below proves that a configuration without a class doesn't
  // reach the database at all.
  Db().ClearCalls();
  values_.Configs[70] = Config("{}");
  EXPECT_EQ(Fill(R"([{"type":"table","id":"70","mode":3}])"), R"([{"type":"table","id":"70","mode":-1,"visible":false}])");
  EXPECT_TRUE(Db().Calls("getlistdoc one class").empty());
  // Bound tables, and tables of an execution document that must not change, are read-only.
  values_.Configs[71] = Config(R"({"bind":-1})");
  // This setting depends on the document: on kDoc, which is not an execution document, the table
  // keeps mode 1.
  values_.Configs[72] = Config(R"({"executionNoTableChange":true})");
  EXPECT_EQ(Fill(R"([{"type":"table","id":"71","mode":1},{"type":"table","id":"72","mode":1}])"),
            R"([{"type":"table","id":"71","mode":-1,"visible":false},{"type":"table","id":"72","mode":1,"visible":false}])");
  // Same configuration and same component; the changed document alone turns the mode into -1.
  values_.DocId = kExecution;
  EXPECT_EQ(Fill(R"([{"type":"table","id":"72","mode":1}])"), R"([{"type":"table","id":"72","mode":-1,"visible":false}])");
}

TEST_F(CardValuesTest, GroupsAreWalkedSectionsAreNot) {
  // The container and the row below carry the same id 80, yet they get neither its value nor its
  // visible flag: groups are passed through, and their children are filled.
  Set(80, R"({"visible":true})", "восемьдесят");
  // The text component stands at different depths, directly in a panel, in a panel inside tabs and
  // in a row inside a container, and once more in a section under the card's own components. The
  // first three must be filled and the last must not.
  auto card = common::DecodeCard(R"({"rows":[{"components":[
      {"type":"panel","components":[{"type":"text","id":"80"}]},
      {"type":"tabs","components":[{"type":"panel","components":[{"type":"text","id":"80"}]}]},
      {"type":"container","id":"80","components":[{"type":"row","id":"80","components":[{"type":"text","id":"80"}]}]}]}],
    "components":[{"link":"s","rows":[{"components":[{"type":"text","id":"80"}]}]}]})");
  ASSERT_TRUE(card.ok());
  insertingValues(*card, values_);
  EXPECT_EQ(*common::CardToJson(*card),
            R"({"rows":[{"components":[{"components":[{"type":"text","id":"80","visible":true,"value":"восемьдесят"}],)"
            R"("type":"panel","visible":false},{"components":[{"components":[{"type":"text","id":"80","visible":true,)"
            R"("value":"восемьдесят"}],"type":"panel","visible":false}],"type":"tabs","visible":false},)"
            R"({"components":[{"components":[{"type":"text","id":"80","visible":true,"value":"восемьдесят"}],)"
            R"("type":"row","id":"80","visible":false}],"type":"container","id":"80","visible":false}]}],)"
            R"("components":[{"link":"s","rows":[{"components":[{"type":"text","id":"80","visible":false}]}]}],)"
            R"("headerIcon":{}})");
}

TEST_F(CardValuesTest, RadioOptionsInRowOrder) {
  // The options take two steps: this query gives the title of another query, and that one,
  // replaced below, gives the rows.
  Db().ScriptResult("queryselecttext", R"([{"title":"test radio"}])");
  // The rows are listed against their order n, so "Да" comes first in the card only if the query's
  // order is kept. The condition on :id_obj makes the result empty unless the document is passed.
  BodySwap options(Db(), "test radio",
                   "select * from (values ('Нет', '0', 2), ('Да', '1', 1)) v(text, value, n) "
                   "where :id_obj <> '' order by n");
  Set(90, "{}", "1");
  EXPECT_EQ(Fill(R"([{"type":"radio","id":"90","options":[{"text":"старое"}]}])"),
            R"([{"type":"radio","id":"90","visible":false,"options":[{"text":"Да","value":"1"},{"text":"Нет","value":"0"}],)"
            R"("value":"1"}])");
  EXPECT_EQ(LastCall(Db(), "queryselecttext"), boost::json::parse(R"({"id_prmt":90})"));
  // No title: the structure's options stay.
  Db().ScriptResult("queryselecttext", "[]");
  EXPECT_EQ(Fill(R"([{"type":"radio","id":"90","options":[{"text":"старое"}]}])"),
            R"([{"type":"radio","id":"90","visible":false,"options":[{"text":"старое"}],"value":"1"}])");
}

TEST_F(CardValuesTest, TheSaveLockAndNotices) {
  // Puts a save lock on parameter 95 of this document, which must show as loading on its
  // component.
  Db().Exec("insert into param_lock values ($1, 95, $2) on conflict do nothing", {kDoc, kUser});
  Set(95, R"({"oneClick":{"lock":true},"notificators":["срок"]})");
  // Here the lock is switched off and the notice list is empty, so the loading flag from the
  // structure has to go and no notice is asked for.
  Set(96, R"({"oneClick":{"lock":false},"notificators":[]})");
  Db().ScriptResult("doc GetNotificators", R"("Срок!")");
  EXPECT_EQ(Fill(R"([{"type":"text","id":"95"},{"type":"text","id":"96","loading":true}])"),
            R"([{"type":"text","id":"95","visible":false,"value":"","loading":true,"notice":"Срок!"},)"
            R"({"type":"text","id":"96","visible":false,"value":""}])");
  // 96 has no notices configured, so the last request is the one for 95.
  auto notice = LastCall(Db(), "doc GetNotificators").as_object();
  EXPECT_EQ(notice.at("idObj"), kDoc);
  EXPECT_EQ(notice.at("idPrmt"), 95);
  // The test never sets the owner in values_; it has to come from the document's row in object.
  EXPECT_EQ(notice.at("idGrown"), kOrg);
  EXPECT_EQ(notice.at("userId"), kUser);
  // The row and column are sent with empty defaults and not left out of the call.
  EXPECT_EQ(notice.at("idrow"), "");
  EXPECT_EQ(notice.at("idcol"), 0);
  // Besides cleaning up, this prepares the last step: without a lock row, the loading flag that
  // comes with the component is cleared.
  Db().Exec("delete from param_lock where id_obj = $1", {kDoc});
  // A null answer must leave the notice key out, not write an empty notice.
  Db().ScriptNull("doc GetNotificators");
  EXPECT_EQ(Fill(R"([{"type":"text","id":"95","loading":true}])"), R"([{"type":"text","id":"95","visible":false,"value":""}])");
}

TEST_F(CardValuesTest, WithoutConnectionOrDescriptorTheCardStays) {
  Set(10, R"({"visible":true})", "значение");
  const std::string row = R"([{"type":"text","id":"10","value":"было"}])";
  // The configuration above asks for visible and another value, so false and "было" show that the
  // walk changed nothing.
  const std::string unchanged = R"([{"type":"text","id":"10","visible":false,"value":"было"}])";
  // No object has this id, so the document's descriptor can't be read.
  values_.DocId = "6b3a6d4e-0000-4000-8000-00000000ffff";
  EXPECT_EQ(Fill(row), unchanged);
  // Back to the existing document, so the second failure comes from the database name alone.
  values_.DocId = kDoc;
  values_.DatabaseId = "no-such-database";
  EXPECT_EQ(Fill(row), unchanged);
}

TEST_F(CardValuesTest, OnTheConnectionOfItsCaller) {
  Set(10, R"({"visible":true})", "Д-12", kLinked);
  auto conns = dbpg::NewConnections({}, "main", kMaxConns);
  // Fatal, because the first of the connections is used below.
  ASSERT_TRUE(conns.ok());
  auto card = common::DecodeCard(R"({"rows":[{"components":[{"type":"link","id":"10"}]}]})");
  // The third argument hands the walk an open connection; the other tests leave it out and name
  // the database in values_.
  insertingValues(*card, values_, (*conns)[0]);
  // Read straight from the card's fields, without the detour through JSON that Fill takes.
  EXPECT_EQ(card->Rows[0].Components[0].IdValue, kLinked);
  EXPECT_TRUE(card->Rows[0].Components[0].Access);
}

}  // namespace
}  // namespace tarvik::doc
