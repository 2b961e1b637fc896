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

// Holds what one request leaves behind: the status, the table as GetTableRows left it, and the
// rows copied out of it, so a test can read them together after the call.
struct Answer {
  global::Status status;
  common::Table table;
  std::vector<boost::json::object> rows;
  // The cell under the field whose label is label (cut at the sum mark), of row i.
  boost::json::value Cell(size_t i, const std::string& label) const {
    // A summed column's label carries its total, as in "Готово[br]∑[bs]2", so the cut lets a test
    // name the column plainly; a label without the mark is compared whole. The first match wins,
    // and at() throws on a missing row or key.
    for (const auto& f : table.Fields)
      if (f.Label.substr(0, f.Label.find("[br]")) == label) return rows.at(i).at(f.Key);
    // An unknown label gives JSON null, so a comparison with an expected object fails with
    // readable text instead of throwing.
    return nullptr;
  }
};

// Cells are compared as text, so the expected literals depend on key order. They list the keys
// alphabetically: access, readonly, ref, style, type, value, value_id. A new key in a cell has to
// go into its alphabetical place in the literal.
std::string J(const boost::json::value& v) { return global::ToJson(v).value(); }

class V1Columns : public tarvik::testing::StubSuite {
protected:
  // The kit is reset after the base set-up. The deletes then clear what the tests insert by hand,
  // since fixed ids such as parameter 7001 or dictionary entry 14976 could otherwise meet rows
  // left by an earlier test.
  void SetUp() override {
    StubSuite::SetUp();
    kit_.Reset();
    Db().ExecScript("delete from d; delete from op_num; delete from object where id_cls in (7701, 7702);"
                    "delete from parameter where id_cls = 7702 or id_prmt in (5100, 5101);");
  }

  // Takes the table by value, so a caller can reuse its own copy for another request. A zero page
  // or page size becomes page 1 of 50. The status is stored and not asserted, because some tests
  // expect a refusal.
  static Answer Run(common::Table t = {}, int64_t table = EngineV1Kit::kTable) {
    if (t.CurrentPage == 0) t.CurrentPage = 1;
    if (t.PerPage == 0) t.PerPage = 50;
    Answer a;
    a.status = GetTableRows(EngineV1Kit::kUser, TableOwner{EngineV1Kit::kDoc, table, ""}, t, "", false,
                            TableRequest{"main", {}});
    // The rows have to be copied before the move below, after which t must not be read.
    for (size_t i = 0; i < t.Rows.size(); ++i) a.rows.push_back(t.Rows.Row(i));
    a.table = std::move(t);
    return a;
  }
  // A document of class cls named name with shown text code; returns its id.
  static std::string Document(int64_t cls, const std::string& code, int act = 1) {
    // $2 fills both name and code_cond, so a link shows the same text whichever of the two a
    // column reads. The tests pass act 2 where they expect a struck-through cell.
    return Db().Scalar("insert into object (id_cls, name, code_cond, act) values ($1::bigint, $2, $2, $3::smallint) "
                       "returning id_obj::text",
                       {std::to_string(cls), code, std::to_string(act)});
  }

  EngineV1Kit kit_{Db()};
};

TEST_F(V1Columns, DatesParameterNamesAndDocumentLinks) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  // The format dd.mm.yy turns 2024-02-01 into 01.02.24. The face's value "x" is there to show that
  // it does not replace the date read from d1.
  kit_.Column(5003, "Дата", "d1", 16060, R"({"format":"dd.mm.yy","face":[{"value":"x"}]})");
  // This column and the next read the same id 5101 but differ by type: 25043 gives the bare name
  // with the id as value_id, while 14997 gives Владелец.Имя for both the value and value_id.
  kit_.Column(5004, "Параметр", "id_notobj1", 25043);
  kit_.Column(5005, "Полное имя", "id_notobj1", 14997);
  kit_.Column(5006, "Договор", "id_obj_mem", 14997);
  kit_.Column(5007, "Код", "discript4", 14997);
  // The query named in queryselect supplies the shown text: cnt1 is 2, so the cell's value is два
  // and 2 stays as value_id.
  kit_.Column(5008, "Ссылка", "cnt1", 14997, R"({"queryselect":"тест cnt"})");
  kit_.Parameter(5100, 0, "Владелец", "", 0, "{}", "");
  kit_.Parameter(5101, 0, "Имя", "", 0, "{}", "");
  Db().Exec("update parameter set id_prmt_own = 5100 where id_prmt = 5101");
  // Д-2 gets act 2, which its cell must show as a line-through style. Д-1 keeps act 1 and its cell
  // must have no style key.
  const std::string live = Document(7701, "Д-1"), annulled = Document(7701, "Д-2", 2);
  kit_.Row({{"discription", "'a'"}, {"d1", "'2024-02-01'"}, {"id_notobj1", "5101"}, {"id_obj_mem", "'" + live + "'"},
            {"discript4", "'k1'"}, {"cnt1", "2"}});
  kit_.Row({{"discription", "'b'"}, {"id_obj_mem", "'" + annulled + "'"}});
  // The scripted false has to reach both link cells as access false. LinkFacesLateralAndInline
  // scripts nothing and expects true.
  Db().ScriptResult("pobj.is_access_class", "false");
  common::Table t;
  // SortBy takes a column's parameter id as text. Sorting by 5001 puts the row named a at index 0
  // and b at index 1, which the cell checks rely on.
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
  // A face whose value is a parenthesised select is joined to the row: its column vl becomes the
  // cell's value and its column id the value_id. The condition on orc.id_obj_mem ties it to the
  // current row.
  kit_.Column(5006, "Договор", "id_obj_mem", 14997,
              R"j({"face":[{"value":"(select x.code_cond vl, x.id_obj as \"id\" from o x where x.id_obj = orc.id_obj_mem)",)j"
              R"j("ref":true,"caption":"Договор"}]})j");
  // An inline face reads the linked document through the alias o. The postfix is added to the id
  // and not to the text, so value_id ends in #x while value stays Д-3.
  kit_.Column(5009, "Номер", "id_obj_mem", 14997,
              R"({"face":[{"value":"o.code_cond","ref":true,"postfix":"#x","caption":"Номер"}]})");
  const std::string doc = Document(7701, "Д-3");
  kit_.Row({{"discription", "'a'"}, {"id_obj_mem", "'" + doc + "'"}});
  kit_.Row({{"discription", "'b'"}});
  // No sorting is asked for, and the row inserted last comes first here: index 0 is b, which has
  // no document, and index 1 is a.
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message()
                        << Db().Scalar("select body from sys_error order by id desc limit 1");
  EXPECT_EQ(J(a.Cell(1, "Договор")), R"({"access":true,"readonly":false,"value":"Д-3","value_id":")" + doc + R"("})");
  EXPECT_EQ(J(a.Cell(1, "Номер")), R"({"access":true,"readonly":false,"value":"Д-3","value_id":")" + doc + R"(#x"})");
  // With no document the value is null and the id is empty, without the #x postfix, while access
  // still reads true.
  EXPECT_EQ(J(a.Cell(0, "Номер")), R"({"access":true,"readonly":false,"value":null,"value_id":""})")
      << "the text operator makes an empty id of no document";
}

TEST_F(V1Columns, HierarchicalLinkNeedsItsColumnFromTheTablesText) {
  // The table takes its rows from the statement named in dynamicFilling, which BodySwap supplies
  // below. Its result columns are matched to the table's columns by alias, so the aliases must
  // equal the captions.
  kit_.Table(R"({"dynamicFilling":"тест дерево"})");
  kit_.Column(5001, "Наименование", "discription", 14976);
  // The hierarchical column goes by its first face: Раздел is the alias the statement has to
  // return, and the field's IdPrmt is that face's 5055 instead of 5005. The second face, Б, needs
  // no column in the statement.
  kit_.Column(5005, "Узел", "struct1", 1300026, R"({"face":[{"caption":"Раздел","id_prmt":"5055"},{"caption":"Б"}]})");
  BodySwap text(Db(), "тест дерево",
                "select o.id_obj_rlt_cnt id, jsonb_build_object('value', o.discription) \"Наименование\", "
                "jsonb_build_object('value', 'корень', 'id', jsonb_build_object('value', '1')) \"Раздел\" from orc o "
                "where o.id_obj_own = :id_obj");
  kit_.Row({{"discription", "'a'"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(a.table.Fields.at(1).IdPrmt, "5055");
  // The id returned by the statement is itself an object, so it appears twice: as an object in ref
  // and as its JSON text in value_id.
  EXPECT_EQ(J(a.Cell(0, "Раздел")), R"({"readonly":false,"ref":{"value":"1"},"value":"корень","value_id":"{\"value\":\"1\"}"})");

  // The table is built again without dynamicFilling, so no statement supplies a column Раздел. The
  // request must be refused with a message that names the missing column.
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
  // Points the table at rows of parameter, so its columns name and id_dct_type are read from the
  // parameters inserted below.
  Db().Exec("update parameter set tbl_prmt = 'parameter' where id_prmt = 20000100");
  kit_.Column(5011, "Имя", "name", 14976);
  kit_.Column(5012, "Тип", "id_dct_type", 14997);
  // The document's stored value 7702 equals the id_cls of the three parameters inserted below,
  // which ties the table's rows to that class.
  Db().Exec("insert into op_num (id_obj, id_prmt, vl) values ($1::uuid, 20002616, 7702)", {EngineV1Kit::kDoc});
  Db().Exec("insert into d (id_dct, name) values (14976, 'Текст'), (14993, 'Число')");
  // Sorted by name, Комментарий comes first and Цена second, so the type at index 1 is 14993,
  // shown as Число through d. Parameter 7003 has type 14962 and must not become a row.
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
  // Item a has no check and b's check passes, so both stay. Items c and d are dropped while the
  // request still succeeds, so a check that does not pass costs the item and not the table. The
  // row menu keeps r1 by the same rule.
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
  // The row-object column gives its own name to the table as the caption.
  EXPECT_EQ(a.table.Caption, "Строки");
  auto calls = Db().Calls("test_menu_yes");
  // One check serves both menus: the first call comes from the add menu's item b, the second from
  // the row menu's item r1.
  ASSERT_EQ(calls.size(), 2u);
  // Both sides are parsed, so key order is free but value types are not: idprmt is text in this
  // call and a number in the next.
  EXPECT_EQ(boost::json::parse(calls[0]),
            boost::json::parse(R"({"idobj":")" + std::string(EngineV1Kit::kDoc) + R"(","idgrown":")" + EngineV1Kit::kOrg +
                               R"(","userid":")" + EngineV1Kit::kUser + R"(","idprmt":"20000100"})"));
  // The row menu's call has two more arguments, oldvalue and dopparam, and the latter carries the
  // id of the menu item being checked.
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
  // The face's defaultfilter becomes the CustomFilter entry under the face's caption, here
  // Документ with the text Д.
  kit_.Column(5030, "Строки", "id_obj_mem", 14994,
              R"({"face":[{"value":"o.code_cond","caption":"Документ","defaultfilter":"Д"}]})");
  // The two scripted results are the first-run defaults: a list of parameter ids to hide, and a
  // filter keyed by column label.
  Db().ScriptResult("Получение скрытых колонок для таблиц документов", R"(["5001"])");
  Db().ScriptResult("Получение сложного фильтра по умолчанию для таблиц",
                    R"({"Наименование":[{"condition":"contains","type":"text","value":"a"}]})");
  const std::string doc = Document(7701, "Д-5");
  kit_.Row({{"discription", "'a'"}, {"id_obj_mem", "'" + doc + "'"}});
  common::Table first;
  // FirstRun asks for the defaults. The answer comes back with it cleared, so sending the answered
  // table again makes an ordinary request.
  first.FirstRun = true;
  auto a = Run(first);
  ASSERT_TRUE(a.status) << a.status.error().Message();
  EXPECT_TRUE(a.rows.empty()) << "the first request of a manual-reload table answers no rows";
  // The hidden column 5001 still counts among the fields, because hiding is reported through
  // HiddenFields and removes nothing.
  EXPECT_EQ(a.table.Fields.size(), 2u);
  EXPECT_FALSE(a.table.FirstRun);
  EXPECT_EQ(a.table.HiddenFields, (std::vector<std::string>{"5001"}));
  EXPECT_EQ(a.table.HardFilter.at("Наименование").at(0).Value, "a");
  ASSERT_TRUE(a.table.CustomFilter);
  EXPECT_EQ(a.table.CustomFilter->at("Документ"), "Д");
  EXPECT_EQ(LastCall(Db(), "Получение сложного фильтра по умолчанию для таблиц"),
            boost::json::parse(R"({"userId":")" + std::string(EngineV1Kit::kUser) + R"(","id_cls":7700,"id_prmt":20000100})"));
  // The answered table carries both filters into this request. The row passes them: its name a
  // contains a, and its document's text is Д-5.
  auto next = Run(a.table);
  ASSERT_TRUE(next.status) << next.status.error().Message();
  EXPECT_EQ(next.rows.size(), 1u) << "the next request reads the rows, filtered as the first one answered";

  // first still has FirstRun set, since Run worked on a copy, so the default filter is asked for
  // again. Its failure ends the request and is not treated as having no default.
  Db().ScriptRaise("Получение сложного фильтра по умолчанию для таблиц", "нет фильтра");
  auto failed = Run(first);
  EXPECT_FALSE(failed.status);
}

TEST_F(V1Columns, RangeCellsAndTheirDuplicateNames) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5040, "Диапазон", "range1", 1500032);
  // One JSON value feeds four columns: op1, v1, op2 and v2 become оп1, знач1, оп2 and знач2.
  kit_.Row({{"discription", "'a'"}, {"range1", R"('{"op1":">","v1":"1","op2":"<","v2":"9"}')"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(J(a.Cell(0, "оп1")), R"({"readonly":true,"type":"text","value":">"})");
  EXPECT_NE(J(a.Cell(0, "знач1")).find(R"("value":"1")"), std::string::npos) << J(a.Cell(0, "знач1"));
  EXPECT_NE(J(a.Cell(0, "знач2")).find(R"("value":"9")"), std::string::npos) << J(a.Cell(0, "знач2"));

  kit_.Reset();
  kit_.Table();
  // Two captions for four parts give От, До, До, До. The repeated column name makes the request
  // fail.
  kit_.Column(5040, "Диапазон", "range1", 1500032, R"({"face":[{"caption":"От"},{"caption":"До"}]})");
  kit_.Row({{"discription", "'a'"}});
  auto twice = Run();
  ASSERT_FALSE(twice.status) << "parts 3 and 4 are named like part 2";
}

TEST_F(V1Columns, FlagsAreFoundByДаAndНет) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  // valueSumColumn counts 1 for a true flag and null for a false one. The rows a and c are true,
  // so the label's total is 2.
  kit_.Column(5041, "Готово", "bool1", 1500027,
              R"({"sumcolumn":true,"face":[{"value":"orc.bool1","valueSumColumn":"case when orc.bool1 then 1 end"}]})");
  kit_.Row({{"discription", "'a'"}, {"bool1", "true"}});
  kit_.Row({{"discription", "'b'"}, {"bool1", "false"}});
  kit_.Row({{"discription", "'c'"}, {"bool1", "true"}});
  common::Table t;
  t.Filter = "Да";
  auto yes = Run(t);
  ASSERT_TRUE(yes.status) << yes.status.error().Message();
  ASSERT_EQ(yes.rows.size(), 2u);
  EXPECT_EQ(yes.table.Fields.at(1).Label, "Готово[br]∑[bs]2");
  // The search runs over the shown words Да and Нет, so the stored literal true finds nothing. The
  // names a, b and c do not contain it either.
  t.Filter = "true";
  EXPECT_TRUE(Run(t).rows.empty());

  kit_.Reset();
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  // The query in columnName replaces the label. It returns Флаг under conditions on :id_obj and
  // :id_prmt, so the label also proves that both were bound. The field's IdPrmt stays 5041.
  kit_.Column(5041, "Готово", "bool1", 1500027, R"({"columnName":"select 'Флаг' where :id_obj <> '' and :id_prmt > 0"})");
  kit_.Row({{"discription", "'a'"}, {"bool1", "true"}});
  common::Table named;
  named.Filter = "Да";
  auto b = Run(named);
  ASSERT_TRUE(b.status) << b.status.error().Message();
  ASSERT_EQ(b.rows.size(), 1u);
  ASSERT_EQ(b.table.Fields.size(), 2u);
  EXPECT_EQ(b.table.Fields.at(1).Label, "Флаг");
  EXPECT_EQ(b.table.Fields.at(1).IdPrmt, "5041");
}

TEST_F(V1Columns, ListsFilesPasswordsCompositesAndNames) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5042, "Документы", "ids1", 1500028);
  kit_.Column(5043, "Файл", "file1", 1500029);
  kit_.Column(5044, "Составное", "discript2", 1500030);
  kit_.Column(5045, "Пароль", "discript3", 1500031);
  kit_.Column(5046, "Полное имя", "id_notobj1", 1500033);
  kit_.Column(5047, "Параметры", "prmts1", 1500042);
  kit_.Column(5050, "Время", "t1", 1500041);
  kit_.Column(5051, "Момент", "dt1", 1500044);
  kit_.Column(5052, "Срок", "iv1", 1500043);
  kit_.Parameter(5100, 0, "владелец параметра", "", 0, "{}", "");
  // Type 14999 puts (отчет) before the qualified name. The mixed case of ИМЯ параметра shows
  // whether a column keeps the stored spelling or rewrites it.
  kit_.Parameter(5101, 5100, "ИМЯ параметра", "", 14999, "{}", "");
  const std::string one = Document(7701, "Д-1"), two = Document(7701, "Д-2");
  const std::string file =
      Db().Scalar("insert into linked_files (orig_file_name) values ('отчёт.pdf') returning id::text");
  // id_obj_mem has no column of its own in this table; it is set because the composite cell
  // reports it as value_id.
  kit_.Row({{"discription", "'a'"}, {"ids1", "array['" + one + "', '" + two + "']::uuid[]"}, {"file1", "'" + file + "'"},
            {"discript3", "'секрет'"}, {"id_notobj1", "5101"}, {"prmts1", "'[\"5101\"]'"}, {"t1", "'13:05:07'"},
            {"dt1", "'2024-02-01 10:11:12'"}, {"iv1", "'2 days'"}, {"id_obj_mem", "'" + one + "'"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message();
  // The statement returns the list as one text, with separators between items and between an id
  // and its name. The cell must have it split into objects, in the order of the array.
  EXPECT_EQ(J(a.Cell(0, "Документы")), R"({"readonly":false,"value":[{"id":")" + one + R"(","label":"Д-1"},{"id":")" +
                                           two + R"(","label":"Д-2"}]})");
  EXPECT_EQ(J(a.Cell(0, "Файл")), R"({"readonly":false,"value":"отчёт.pdf","value_id":")" + file + R"("})");
  EXPECT_EQ(J(a.Cell(0, "Пароль")), R"({"readonly":false,"value":"секрет"})");
  // This cell is made by a database function, so type link and the text a#5044, the row's name
  // with the column's id, come from there and not from the configuration.
  EXPECT_EQ(J(a.Cell(0, "Составное")), R"({"access":false,"readonly":false,"type":"link","value":"a#5044","value_id":")" + one + R"("})");
  EXPECT_EQ(J(a.Cell(0, "Полное имя")), R"({"readonly":false,"value":"(отчет) владелец параметра.ИМЯ параметра"})");
  // Parameter 5101 is written differently here: words are lower-cased, capitalised and joined, so
  // ИМЯ параметра becomes ИмяПараметра, and the (отчет) mark is absent.
  EXPECT_EQ(J(a.Cell(0, "Параметры")),
            R"({"readonly":false,"value":[{"id":"5101","label":"ВладелецПараметра.ИмяПараметра"}]})");
  EXPECT_EQ(J(a.Cell(0, "Время")), R"({"readonly":false,"value":"13:05:07"})");
  EXPECT_EQ(J(a.Cell(0, "Момент")), R"({"readonly":false,"value":"01.02.2024 10:11:12"})");
  EXPECT_EQ(J(a.Cell(0, "Срок")), R"({"readonly":false,"value":"2 days"})");
}

TEST_F(V1Columns, ButtonsThatLinkADocument) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  // value and value_id are SQL expressions, hence the inner quotes around Открыть.
  // buttonIsNoDocument lets the row decide: a row with a document gets a read-only link, a row
  // without one a plain button.
  kit_.Column(5053, "Кнопка", "", 10000000110,
              R"({"buttonIsNoDocument":true,"face":[{"value":"'Открыть'","value_id":"orc.id_obj_mem","icon":"open"}]})");
  const std::string doc = Document(7701, "Д-6");
  kit_.Row({{"discription", "'a'"}, {"id_obj_mem", "'" + doc + "'"}});
  kit_.Row({{"discription", "'b'"}});
  Db().ScriptResult("pobj.is_access_class", "false");
  common::Table t;
  t.SortBy = "5001";
  t.SortDesc = false;
  auto a = Run(t);
  ASSERT_TRUE(a.status) << a.status.error().Message();
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(J(a.Cell(0, "Кнопка")),
            R"({"access":false,"readonly":true,"type":"link","value":"Открыть","value_id":")" + doc + R"("})");
  // A null id leaves value_id, type and access out of the cell, although the access check is
  // scripted.
  EXPECT_EQ(J(a.Cell(1, "Кнопка")), R"({"readonly":false,"value":"Открыть"})");
}

TEST_F(V1Columns, SubParametersReadTheRowTheyPointTo) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5060, "Строка", "ref1", 1500035, R"({"columnList":[5101,5102]})");
  // namePrmt starts with a space because it is appended to the column's name as it stands: Строка
  // and " имя" give the label Строка имя.
  kit_.Parameter(5101, 0, "имя", "", 0, R"({"type":14976,"namePrmt":" имя","saveTableColumn":"discription"})", "");
  kit_.Parameter(5102, 0, "сумма", "", 0, R"({"type":14993,"namePrmt":" сумма","saveTableColumn":"sum1"})", "");
  // The target row goes in first, because its returned id is what the second row stores in ref1.
  const std::string target = kit_.Row({{"discription", "'цель'"}, {"sum1", "7"}});
  kit_.Row({{"discription", "'ссылка'"}, {"ref1", "'" + target + "'"}});
  common::Table t;
  // Sorted by name, ссылка comes before цель, so index 0 is the row that points and its cells must
  // show the values of the other row.
  t.SortBy = "5001";
  auto a = Run(t);
  ASSERT_TRUE(a.status) << a.status.error().Message();
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(J(a.Cell(0, "Строка имя")), R"({"readonly":true,"value":"цель"})");
  EXPECT_EQ(J(a.Cell(0, "Строка сумма")), R"({"readonly":true,"value":7})");
}

TEST_F(V1Columns, DynamicColumnsOfTheDocument) {
  kit_.Table();
  kit_.Column(5001, "Наименование", "discription", 14976);
  kit_.Column(5070, "Динамика", "", 1500040);
  const std::string named = Document(7701, "Имя \"А\"");
  // Row 1 is labelled by its document's name, row 2 by its description, and row 3 by a caption
  // expression that adds an exclamation mark. The readonly of row 1 is also expected on the later
  // two, whose configurations do not set it.
  Db().Exec("insert into object_relation_count_columns (id, id_obj_own, id_prmt_own, id_obj, description, id_dct_type, "
            "attr_prmt, config, ord) values (1, $1::uuid, 20000100, $2::uuid, null, 14976, 'discription', "
            "'{\"readonly\":\"true\"}', 1), (2, $1::uuid, 20000100, null, 'Составное', 1500030, null, '{}', 2), "
            "(3, $1::uuid, 20000100, $2::uuid, null, 14976, 'discription', '{\"caption\":\"o.code_cond || ''!''\"}', 3)",
            {EngineV1Kit::kDoc, named});
  kit_.Row({{"discription", "'a'"}});
  auto a = Run();
  ASSERT_TRUE(a.status) << a.status.error().Message();
  EXPECT_EQ(J(a.Cell(0, "Имя \"А\"")), R"({"readonly":true,"value":"a"})");
  EXPECT_EQ(J(a.Cell(0, "Имя \"А\"!")), R"({"readonly":true,"value":"a"})");
  EXPECT_EQ(J(a.Cell(0, "Составное")), R"({"readonly":true,"type":"text","value":"динамика 2"})");

  // Row 3 now has a caption expression that cannot run. Rows 1 and 2 are still good, yet no table
  // is answered.
  Db().Exec("update object_relation_count_columns set config = '{\"caption\":\"no_such_column\"}' where id = 3");
  EXPECT_FALSE(Run().status) << "a failing caption statement ends the call";
  Db().Exec("alter table object_relation_count_columns rename to orcc_away");
  auto without = Run();
  // The name is restored before the assertion, since a failing ASSERT_TRUE leaves the test at once
  // and the table would stay renamed for the tests that follow.
  Db().Exec("alter table orcc_away rename to object_relation_count_columns");
  ASSERT_TRUE(without.status) << "a failing columns statement leaves the column out";
  EXPECT_EQ(without.table.Fields.size(), 1u);
}

}  // namespace
}  // namespace tarvik::doc
