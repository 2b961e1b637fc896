// Engine v1's column types through GetTableRows on the fixture database: the cells that dates,
// parameter names, hierarchical links, links and the row-object column yield, the checks the
// row-object column asks, and its first-run defaults.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/doc/table_rows.h"
#include "pkg/global/json.h"
#include "tests/internal/server/common/predicate_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::EngineV1Kit;
using tarvik::testing::LastCall;

struct Answer {
  global::Status status;
  common::Table table;
  std::vector<boost::json::object> rows;
  // The cell under the field whose label is label (cut at the sum mark), of row i.
  boost::json::value Cell(size_t i, const std::string& label) const {
    for (const auto& f : table.Fields)
      if (f.Label.substr(0, f.Label.find("[br]")) == label) return rows.at(i).at(f.Key);
    return nullptr;
  }
};

std::string J(const boost::json::value& v) { return global::ToJson(v).value(); }

class V1Columns : public tarvik::testing::StubSuite {
protected:
  void SetUp() override {
    StubSuite::SetUp();
    kit_.Reset();
    Db().ExecScript("delete from d; delete from op_num; delete from object where id_cls in (7701, 7702);"
                    "delete from parameter where id_cls = 7702 or id_prmt in (5100, 5101);");
  }

  static Answer Run(common::Table t = {}, int64_t table = EngineV1Kit::kTable) {
    if (t.CurrentPage == 0) t.CurrentPage = 1;
    if (t.PerPage == 0) t.PerPage = 50;
    Answer a;
    a.status = GetTableRows(EngineV1Kit::kUser, TableOwner{EngineV1Kit::kDoc, table, ""}, t, "", false,
                            TableRequest{"main", {}});
    for (size_t i = 0; i < t.Rows.size(); ++i) a.rows.push_back(t.Rows.Row(i));
    a.table = std::move(t);
    return a;
  }
  // A document of class cls named name with shown text code; returns its id.
  static std::string Document(int64_t cls, const std::string& code, int act = 1) {
    return Db().Scalar("insert into object (id_cls, name, code_cond, act) values ($1::bigint, $2, $2, $3::smallint) "
                       "returning id_obj::text",
                       {std::to_string(cls), code, std::to_string(act)});
  }

  EngineV1Kit kit_{Db()};
};

TEST_F(V1Columns, DatesParameterNamesAndDocumentLinks) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5003, "Дата", "d1", 16060, R"({"format":"dd.mm.yy","face":[{"value":"x"}]})");
  kit_.Column(5004, "Параметр", "id_notobj1", 25043);
  kit_.Column(5005, "Полное имя", "id_notobj1", 14997);
  kit_.Column(5006, "Договор", "id_obj_mem", 14997);
  kit_.Column(5007, "Код", "discript4", 14997);
  kit_.Column(5008, "Ссылка", "cnt1", 14997, R"({"queryselect":"тест cnt"})");
  kit_.Parameter(5100, 0, "Владелец", "", 0, "{}", "");
  kit_.Parameter(5101, 0, "Имя", "", 0, "{}", "");
  Db().Exec("update parameter set id_prmt_own = 5100 where id_prmt = 5101");
  const std::string live = Document(7701, "Д-1"), annulled = Document(7701, "Д-2", 2);
  kit_.Row({{"discription", "'a'"}, {"d1", "'2024-02-01'"}, {"id_notobj1", "5101"}, {"id_obj_mem", "'" + live + "'"},
            {"discript4", "'k1'"}, {"cnt1", "2"}});
  kit_.Row({{"discription", "'b'"}, {"id_obj_mem", "'" + annulled + "'"}});
  Db().ScriptResult("pobj.is_access_class", "false");
  common::Table t;
  t.SortBy = "5001";
  auto a = Run(t);
  ASSERT_TRUE(a.status) << a.status.error().Message();
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(J(a.Cell(0, "Дата")), R"({"readonly":false,"value":"01.02.24"})");
  EXPECT_EQ(J(a.Cell(0, "Параметр")), R"({"readonly":false,"value":"Имя","value_id":"5101"})");
  EXPECT_EQ(J(a.Cell(0, "Полное имя")), R"({"readonly":false,"value":"Владелец.Имя","value_id":"Владелец.Имя"})");
  EXPECT_EQ(J(a.Cell(0, "Договор")), R"({"access":false,"readonly":false,"value":"Д-1","value_id":")" + live + R"("})");
  EXPECT_EQ(J(a.Cell(1, "Договор")), R"({"access":false,"readonly":false,"style":{"text-decoration":"line-through"},)"
                                     R"("value":"Д-2","value_id":")" + annulled + R"("})");
  EXPECT_EQ(J(a.Cell(0, "Код")), R"({"readonly":false,"value":"k1","value_id":"k1"})");
  EXPECT_EQ(J(a.Cell(0, "Ссылка")), R"({"readonly":false,"value":"два","value_id":"2"})");
  EXPECT_EQ(LastCall(Db(), "pobj.is_access_class").at("userid"), EngineV1Kit::kUser);
}

TEST_F(V1Columns, LinkFacesLateralAndInline) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5006, "Договор", "id_obj_mem", 14997,
              R"j({"face":[{"value":"(select x.code_cond vl, x.id_obj as \"id\" from o x where x.id_obj = orc.id_obj_mem)",)j"
              R"j("ref":true,"caption":"Договор"}]})j");
  kit_.Column(5009, "Номер", "id_obj_mem", 14997,
              R"({"face":[{"value":"o.code_cond","ref":true,"postfix":"#x","caption":"Номер"}]})");
  const std::string doc = Document(7701, "Д-3");
  kit_.Row({{"discription", "'a'"}, {"id_obj_mem", "'" + doc + "'"}});
  kit_.Row({{"discription", "'b'"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message()
                        << Db().Scalar("select body from sys_error order by id desc limit 1");
  EXPECT_EQ(J(a.Cell(1, "Договор")), R"({"access":true,"readonly":false,"value":"Д-3","value_id":")" + doc + R"("})");
  EXPECT_EQ(J(a.Cell(1, "Номер")), R"({"access":true,"readonly":false,"value":"Д-3","value_id":")" + doc + R"(#x"})");
  EXPECT_EQ(J(a.Cell(0, "Номер")), R"({"access":true,"readonly":false,"value":null,"value_id":""})")
      << "the text operator makes an empty id of no document";
}

TEST_F(V1Columns, HierarchicalLinkNeedsItsColumnFromTheTablesText) {
  kit_.Table(R"({"dynamicFilling":"тест дерево"})");
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5005, "Узел", "struct1", 1300026, R"({"face":[{"caption":"Раздел","id_prmt":"5055"},{"caption":"Б"}]})");
  BodySwap text(Db(), "тест дерево",
                "select o.id_obj_rlt_cnt id, jsonb_build_object('value', o.discription) \"Наименование\", "
                "jsonb_build_object('value', 'корень', 'id', jsonb_build_object('value', '1')) \"Раздел\" from orc o "
                "where o.id_obj_own = :id_obj");
  kit_.Row({{"discription", "'a'"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(a.table.Fields.at(1).IdPrmt, "5055");
  EXPECT_EQ(J(a.Cell(0, "Раздел")), R"({"readonly":false,"ref":{"value":"1"},"value":"корень","value_id":"{\"value\":\"1\"}"})");

  kit_.Reset();
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5005, "Узел", "struct1", 1300026, R"({"face":[{"caption":"Раздел"}]})");
  kit_.Row({{"discription", "'a'"}});
  auto refused = Run();
  ASSERT_FALSE(refused.status);
  EXPECT_NE(refused.status.error().Message().find("Раздел"), std::string::npos) << refused.status.error().Message();
}

TEST_F(V1Columns, DictionaryLinksOfAParameterTable) {
  kit_.Table();
  Db().Exec("update parameter set tbl_prmt = 'parameter' where id_prmt = 20000100");
  kit_.Column(5011, "Имя", "name", 14976);
  kit_.Column(5012, "Тип", "id_dct_type", 14997);
  Db().Exec("insert into op_num (id_obj, id_prmt, vl) values ($1::uuid, 20002616, 7702)", {EngineV1Kit::kDoc});
  Db().Exec("insert into d (id_dct, name) values (14976, 'Текст'), (14993, 'Число')");
  Db().Exec("insert into parameter (id_prmt, id_cls, name, id_dct_type, tbl_prmt, attr_prmt) values "
            "(7001, 7702, 'Комментарий', 14976, 'object_relation_count', 'discription'), "
            "(7002, 7702, 'Цена', 14993, 'object_relation_count', 'sum1'), (7003, 7702, 'Класс', 14962, null, null)");
  common::Table t;
  t.SortBy = "5011";
  auto a = Run(t);
  ASSERT_TRUE(a.status) << a.status.error().Message() << Db().Scalar("select body from sys_error order by id desc limit 1");
  ASSERT_EQ(a.rows.size(), 2u) << "the class parameter is left out";
  EXPECT_EQ(J(a.Cell(0, "Имя")), R"({"readonly":false,"value":"Комментарий"})");
  EXPECT_EQ(J(a.Cell(1, "Тип")), R"({"readonly":false,"value":"Число","value_id":"14993"})");
}

TEST_F(V1Columns, RowObjectMenusAndChecks) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5030, "Строки", "id_obj_mem", 14994,
              R"({"buttonAddMenu":[{"id":"a","title":"Без проверки"},{"id":"b","check":"test_menu_yes"},)"
              R"({"id":"c","check":"test_menu_no"},{"id":"d","check":"test_menu_fail"}],)"
              R"("rowMenu":[{"id":"r1","title":"Один","type":"t","check":"test_menu_yes"},{"id":"r2","check":"test_menu_no"}]})");
  const std::string doc = Document(7701, "Д-4", 2);
  kit_.Row({{"discription", "'a'"}, {"id_obj_mem", "'" + doc + "'"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message();
  ASSERT_EQ(a.table.ButtonAddMenu.size(), 2u);
  EXPECT_EQ(a.table.ButtonAddMenu[0].Id, "a");
  EXPECT_EQ(a.table.ButtonAddMenu[1].Id, "b");
  ASSERT_EQ(a.table.RowMenu.size(), 1u);
  EXPECT_EQ(a.table.RowMenu[0].Id, "r1");
  EXPECT_EQ(a.table.VersionTable, 1);
  EXPECT_EQ(a.table.Caption, "Строки");
  auto calls = Db().Calls("test_menu_yes");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(boost::json::parse(calls[0]),
            boost::json::parse(R"({"idobj":")" + std::string(EngineV1Kit::kDoc) + R"(","idgrown":")" + EngineV1Kit::kOrg +
                               R"(","userid":")" + EngineV1Kit::kUser + R"(","idprmt":"20000100"})"));
  EXPECT_EQ(boost::json::parse(calls[1]),
            boost::json::parse(R"({"idobj":")" + std::string(EngineV1Kit::kDoc) + R"(","idprmt":20000100,"idgrown":")" +
                               EngineV1Kit::kOrg + R"(","userid":")" + EngineV1Kit::kUser +
                               R"(","oldvalue":false,"dopparam":{"contextmenu":"r1"}})"));
  EXPECT_EQ(J(a.Cell(0, "Строки")), R"({"access":true,"readonly":false,"style":{"text-decoration":"line-through"},)"
                                    R"("value":"Д-4","value_id":")" + doc + R"("})");
}

TEST_F(V1Columns, FirstRunDefaultsAndManualReload) {
  kit_.Table(R"({"manualReload":true})");
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5030, "Строки", "id_obj_mem", 14994,
              R"({"face":[{"value":"o.code_cond","caption":"Документ","defaultfilter":"Д"}]})");
  Db().ScriptResult("Получение скрытых колонок для таблиц документов", R"(["5001"])");
  Db().ScriptResult("Получение сложного фильтра по умолчанию для таблиц",
                    R"({"Наименование":[{"condition":"contains","type":"text","value":"a"}]})");
  const std::string doc = Document(7701, "Д-5");
  kit_.Row({{"discription", "'a'"}, {"id_obj_mem", "'" + doc + "'"}});
  common::Table first;
  first.FirstRun = true;
  auto a = Run(first);
  ASSERT_TRUE(a.status) << a.status.error().Message();
  EXPECT_TRUE(a.rows.empty()) << "the first request of a manual-reload table answers no rows";
  EXPECT_EQ(a.table.Fields.size(), 2u);
  EXPECT_FALSE(a.table.FirstRun);
  EXPECT_EQ(a.table.HiddenFields, (std::vector<std::string>{"5001"}));
  EXPECT_EQ(a.table.HardFilter.at("Наименование").at(0).Value, "a");
  ASSERT_TRUE(a.table.CustomFilter);
  EXPECT_EQ(a.table.CustomFilter->at("Документ"), "Д");
  EXPECT_EQ(LastCall(Db(), "Получение сложного фильтра по умолчанию для таблиц"),
            boost::json::parse(R"({"userId":")" + std::string(EngineV1Kit::kUser) + R"(","id_cls":7700,"id_prmt":20000100})"));
  auto next = Run(a.table);
  ASSERT_TRUE(next.status) << next.status.error().Message();
  EXPECT_EQ(next.rows.size(), 1u) << "the next request reads the rows, filtered as the first one answered";

  Db().ScriptRaise("Получение сложного фильтра по умолчанию для таблиц", "нет фильтра");
  auto failed = Run(first);
  EXPECT_FALSE(failed.status);
}

}  // namespace
}  // namespace tarvik::doc
