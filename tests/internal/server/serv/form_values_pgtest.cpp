// The service form's values: the walk over a card's rows, nested on a held connection, against
// the fixture's scripted texts (tests/fixtures/601_service_values.sql).

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/dbpg/conn.h"
#include "internal/server/serv/form_values.h"
#include "pkg/global/json.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;
using tarvik::testing::LastCall;

// Checks insertingValues, which walks a card's rows and nested components and writes a service's
// configured values into them. Set fills the maps of values_ for one parameter id, Fill decodes a
// one-row card, runs the walk on a held connection and returns the components as JSON, and At
// picks one key from that text. What the walk asks the database is scripted by query name, so
// scripts and values have to be in place before Fill is called. The last test runs the walk
// without a held connection, on a database id that cannot be reached.
constexpr const char* kUser = "6b3a6d4e-0000-4000-8000-0000000000b1";
constexpr const char* kOrg = "6b3a6d4e-0000-4000-8000-0000000000a1";
constexpr const char* kLinked = "6b3a6d4e-0000-4000-8000-00000000f0aa";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a bad
// configuration therefore marks the test failed and the run goes on.
ConfigParam Config(const std::string& json) {
  auto c = common::DecodeConfigParam(json);
  EXPECT_FALSE(c.error) << json;
  return c.value;
}

class FormValuesTest : public tarvik::testing::StubSuite {
protected:
  void SetUp() override {
    StubSuite::SetUp();
    // Starts each test without lock rows, so a "loading" flag can come only from a row the test
    // itself inserts.
    Db().Exec("delete from test_service_lock");
    values_ = {};
    values_.ServId = 510;
    values_.IdOrg = kOrg;
    values_.UserId = kUser;
    values_.DatabaseId = "main";
  }
  // The components of the first row after the walk on a held connection, as JSON text.
  std::string Fill(const std::string& components) {
    auto card = common::DecodeCard(R"({"rows":[{"components":)" + components + "}]}");
    EXPECT_TRUE(card.ok()) << components;
    auto held = dbpg::NewConnection({}, "main");
    EXPECT_TRUE(held.ok());
    // The walk changes the card in place, so the result is read by encoding the same card again.
    insertingValues(*card, values_, *held);
    auto json = boost::json::parse(*common::CardToJson(*card));
    return *global::ToJson(json.at("rows").at(0).at("components"));
  }
  // The key of component i of the filled JSON, as JSON text ("" when absent).
  static std::string At(const std::string& filled, size_t i, const char* key) {
    // An absent key gives "", while a key holding an empty JSON string gives two quote characters,
    // so a test can tell the two apart.
    auto json = boost::json::parse(filled);
    const auto* v = json.at(i).as_object().if_contains(key);
    return v ? *global::ToJson(*v) : std::string();
  }
  // Writes all four maps each time, so arguments left out store empty strings. A second Set for
  // the same id thereby clears the value id and act of the first.
  void Set(int64_t id, const std::string& config, const std::string& value = "", const std::string& valueId = "",
           const std::string& act = "") {
    values_.Configs[id] = Config(config);
    values_.Values[id] = value;
    values_.ValueIds[id] = valueId;
    values_.Acts[id] = act;
  }

  ServiceFormValues values_;
};

TEST_F(FormValuesTest, LinksWithAndWithoutTheirObject) {
  // The linked id leads to the access check and to value_id, and the act "2" shows up as the
  // line-through style.
  Set(10, R"({"visible":true})", "Д-12", kLinked, "2");
  Db().ScriptResult("pobj.is_access_class", "true");
  Db().ScriptResult("get help prmt service", R"([{"help":"Подсказка"}])");
  // Compares the whole text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(Fill(R"([{"type":"link","id":"10"}])"),
            std::string(R"([{"type":"link","id":"10","tooltip":"Подсказка","visible":true,"access":true,"value":"Д-12",)") +
                R"("value_id":")" + kLinked + R"(","style":{"textDecoration":"line-through"}}])");
  EXPECT_EQ(LastCall(Db(), "get help prmt service"), boost::json::parse(R"({"id_serv":510,"id_prmt":10})"));
  // Without an id: the text alone, value_id and access as the card had them.
  Db().ClearCalls();
  Set(10, "{}", "Д-13");
  auto alone = Fill(R"([{"type":"link","id":"10","value_id":"old","access":true}])");
  EXPECT_EQ(At(alone, 0, "value"), R"("Д-13")");
  EXPECT_EQ(At(alone, 0, "value_id"), R"("old")");
  EXPECT_EQ(At(alone, 0, "access"), "true");
  // With no linked object there is nothing to check access to, so the query must not be sent at
  // all.
  EXPECT_TRUE(Db().Calls("pobj.is_access_class").empty());
}

TEST_F(FormValuesTest, ValuesFormatsAndReadOnly) {
  struct Case {
    const char* type;
    const char* value;
    const char* shows;
  };
  // For a bool "1" gives true and "yes" gives false. An empty text overwrites the old value, while
  // a button keeps what its card had.
  const Case cases[] = {{"bool", "1", "true"}, {"bool", "yes", "false"}, {"text", "", R"("")"},
                        {"button", "x", R"("старое")"}};
  for (const auto& k : cases) {
    Set(20, "{}", k.value);
    // The old value in the card makes the difference visible between a value written by the walk
    // and one left alone.
    auto filled = Fill(std::string(R"([{"type":")") + k.type + R"(","id":"20","value":"старое"}])");
    EXPECT_EQ(At(filled, 0, "value"), k.shows) << k.type << " " << k.value;
  }
  // Readonly is false in this configuration next to a bind of -1, and the field must still come
  // out read-only.
  Set(30, R"({"format":"dd.mm.yyyy","bind":-1,"readonly":false,"lockWhileSave":true,"autonomous":true})");
  // Both components share id 30 and so the same configuration; only the date has its format turned
  // to upper case.
  auto filled = Fill(R"([{"type":"date","id":"30"},{"type":"number","id":"30"}])");
  EXPECT_EQ(At(filled, 0, "format"), R"("DD.MM.YYYY")");
  EXPECT_EQ(At(filled, 1, "format"), R"("dd.mm.yyyy")");
  EXPECT_EQ(At(filled, 0, "readonly"), "true");
  EXPECT_EQ(At(filled, 0, "lockWhileSave"), "true");
  EXPECT_EQ(At(filled, 0, "autonomous"), "true");
}

TEST_F(FormValuesTest, ViewLockAndRadioOptions) {
  // Invisible by the configuration, seen by its view right.
  Set(40, R"({"visible":false,"view":[],"oneClick":{"lock":true}})");
  // The row names the service, the parameter and this user; together with oneClick.lock it makes
  // the field show as loading.
  Db().Exec("insert into test_service_lock values (510, 40, $1)", {kUser});
  auto filled = Fill(R"([{"type":"text","id":"40"}])");
  EXPECT_EQ(At(filled, 0, "visible"), "true");
  EXPECT_EQ(At(filled, 0, "loading"), "true");
  EXPECT_EQ(LastCall(Db(), "doc GetView").at("idprmtserv"), 510);

  Set(50, "{}");
  // Options take two steps: the first query returns the text of another one, and that text, run in
  // turn, gives the rows that replace the card's options.
  Db().ScriptResult("queryselecttext_pserv", R"([{"title":"serv test options"}])");
  Db().ScriptResult("serv test options", R"([{"text":"Да","value":"1"},{"text":"Нет","value":"0"}])");
  const std::string card = R"([{"type":"radio","id":"50","options":[{"text":"старое","value":"x"}]}])";
  EXPECT_EQ(At(Fill(card), 0, "options"), R"([{"text":"Да","value":"1"},{"text":"Нет","value":"0"}])");
  EXPECT_EQ(LastCall(Db(), "serv test options"),
            boost::json::parse(std::string(R"({"id_serv":510,"userid":")") + kUser + R"(","id_grown":")" + kOrg + R"("})"));
  // When the options query fails, the card keeps the options it came with.
  Db().ScriptRaise("serv test options", "сбой", "42000");
  EXPECT_EQ(At(Fill(card), 0, "options"), R"([{"text":"старое","value":"x"}])");
}

TEST_F(FormValuesTest, TablesInPanelsAndContainers) {
  Set(60, R"({"bind":-1,"collapsable":true,"visible":true})");
  Set(61, R"({"id_cls_root":[7],"manualReload":true})");
  Set(62, "{}");
  Db().ScriptResult("getlistdoc one class", R"([{"org":"o1"}])");
  // The tables sit at different depths, in a panel and in a cell of a container inside it, so the
  // walk has to descend. Each starts with mode 3, so a -1 can come only from the walk.
  auto filled = Fill(R"([{"type":"panel","components":[{"type":"table","id":"60","mode":3},
    {"type":"container","components":[{"components":[{"type":"tree","id":"61","mode":3},
    {"type":"table","id":"62","mode":3}]}]}]}])");
  auto json = boost::json::parse(filled);
  const auto& panel = json.at(0).at("components");
  EXPECT_EQ(panel.at(0).at("mode"), -1);
  EXPECT_EQ(panel.at(0).at("collapsable"), true);
  const auto& cell = panel.at(1).at("components").at(0).at("components");
  // The scripted answer's keys are merged into the component, and idcls is the 7 from id_cls_root.
  EXPECT_EQ(cell.at(0).at("org"), "o1");
  EXPECT_EQ(cell.at(0).at("idcls"), 7);
  EXPECT_EQ(cell.at(1).at("mode"), -1);  // no root class
}

TEST_F(FormValuesTest, WithoutADatabaseTheCardStaysAsItCame) {
  Set(10, R"({"visible":true})", "Д-12", kLinked);
  values_.DatabaseId = "no such database";
  const std::string components = R"([{"type":"link","id":"10","value":"старое"}])";
  auto card = common::DecodeCard(R"({"rows":[{"components":)" + components + "}]}");
  ASSERT_TRUE(card.ok());
  // Taken after decoding, so that both sides of the comparison have passed through the same
  // encoder and only changes by the walk can differ.
  const std::string before = *common::CardToJson(*card);
  // With no connection passed, the walk depends on DatabaseId. When that fails, even the link's
  // text, which is already at hand in Values, must not be written.
  insertingValues(*card, values_);
  EXPECT_EQ(*common::CardToJson(*card), before);
}

}  // namespace
}  // namespace tarvik::serv
