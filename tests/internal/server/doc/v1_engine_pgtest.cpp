// Engine v1 up to the run of its row statement, on the fixture database: what the set-up sends,
// the rows the statement selects (search, column and hard filters, row spans, pseudo trees,
// dynamic filling), the values a request cannot smuggle into SQL, the failures of every set-up
// statement, and calls side by side on a pool of two.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <thread>

#include "internal/server/doc/v1_engine.h"
#include "pkg/global/json.h"
#include "tests/internal/server/common/predicate_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::EngineV1Kit;
using tarvik::testing::LastCall;

// What one engine call left behind, copied out so that a test can read it after the engine is
// gone. When ran is false, rows, columns and sql stay empty.
struct Ran {
  global::Status status;
  bool ran = false;
  std::vector<std::map<std::string, std::string>> rows;  // result column to cell text
  std::vector<std::string> columns;
  std::string sql;
  common::Table table;
  V1Build build;
};

class EngineV1 : public tarvik::testing::StubSuite {
protected:
  // The base set-up has to come first; the kit is then reset, so that a test builds its table,
  // columns and rows from the same starting point.
  void SetUp() override {
    StubSuite::SetUp();
    kit_.Reset();
  }

  // The golden table: a text column and a summed number column.
  void Golden(const std::string& tableConfig = "{}", const std::string& nameConfig = "{}") {
    // The ids 5001 and 5002 return in the expectations as SortBy values, in rowspan_5001 and as
    // idcol. Tests vary the configuration of the table and of the text column; that of the sum
    // column is fixed.
    kit_.Table(tableConfig);
    kit_.Column(5001, "Наименование", "discription", 14976, nameConfig);
    kit_.Column(5002, "Сумма", "sum1", 14993, R"({"sumcolumn":true,"sumcolumnround":2})");
  }

  // Takes the table by value and lets the engine work on that copy, so the caller's table keeps
  // its filters and can go into a second run. What the engine changed, such as SortBy, is handed
  // back in Ran::table.
  static Ran Run(common::Table t = {}, int64_t table = EngineV1Kit::kTable) {
    Ran out;
    V1Engine e(EngineV1Kit::kUser, TableOwner{EngineV1Kit::kDoc, table, ""}, t, "", TableRequest{"main", {}});
    out.status = e.Run();
    out.ran = e.Ran();
    out.build = e.Build();
    // The result is read only after the row statement ran; a set-up that fails or finds no columns
    // leaves nothing to copy.
    if (out.ran) {
      const auto& r = e.Result();
      for (const auto& c : r.Columns) out.columns.push_back(c.name);
      // Rows are counted from 1 up to and including Count. The map loses the column order, which
      // is why the names are also kept in a vector.
      for (int i = 1; i <= r.Count; ++i) {
        std::map<std::string, std::string> row;
        for (const auto& c : r.Columns) row[c.name] = r.Vls(i, c.name);
        out.rows.push_back(std::move(row));
      }
      out.sql = r.SqlQuery();
    }
    out.table = std::move(t);
    return out;
  }

  // The member of the JSON cell text (a text as it is, other values as JSON, missing or null "").
  static std::string Member(const std::string& cell, const std::string& member = "value") {
    // Parsing throws on a cell that is not JSON, and as_object on one that is not an object, so
    // such a cell ends the test with an exception instead of passing as "".
    auto v = boost::json::parse(cell);
    const auto* m = v.as_object().if_contains(member);
    // A JSON string "b" gives b and a number 3 gives 3, so an expectation need not know whether
    // the engine wrote a value as text or as a number.
    return !m || m->is_null() ? "" : m->is_string() ? std::string(m->as_string()) : *global::ToJson(*m);
  }
  // The members of column col in result order.
  static std::vector<std::string> Values(const Ran& r, const std::string& col, const std::string& member = "value") {
    std::vector<std::string> out;
    // at() throws when the column is missing from the result, so a wrong caption cannot pass for
    // an empty value.
    for (const auto& row : r.rows) out.push_back(Member(row.at(col), member));
    return out;
  }

  // Created together with the fixture object, before SetUp runs, so Db() has to be usable by then.
  EngineV1Kit kit_{Db()};
};

// With no sort in the request the engine falls back to column 5001 descending, hence b before a.
// Each row carries the total 1.25 + 2.5 = 3.75; the 9 belongs to another document and would have
// made it 12.75.
TEST_F(EngineV1, GoldenTableSelectsTheDocumentsRowsWithTheirSum) {
  Golden();
  kit_.Row({{"discription", "'a'"}, {"sum1", "1.25"}});
  kit_.Row({{"discription", "'b'"}, {"sum1", "2.5"}});
  kit_.Row({{"discription", "'c'"}, {"sum1", "9"}}, EngineV1Kit::kOtherDoc);
  auto r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "Наименование", "Сумма", "id_"}));
  EXPECT_EQ(Values(r, "Наименование"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Values(r, "Сумма", "sumcolumn"), (std::vector<std::string>{"3.75", "3.75"}));
  EXPECT_EQ(r.table.SortBy, "5001");
  EXPECT_TRUE(r.table.SortDesc);
  // Both ids are expected as literals, so this checks the statement text after its parameters were
  // filled in.
  EXPECT_NE(r.sql.find(" where orc.id_obj_own = '" + std::string(EngineV1Kit::kDoc) + "' and orc.id_prmt = 20000100 "),
            std::string::npos);

  // The comparison is between parsed JSON values, so key order does not matter but types do:
  // id_prmt is a number and the other ids are strings. The organisation goes in twice, and the
  // document serves as both idcls and idobj.
  const auto ids = boost::json::parse(R"({"id_prmt":20000100,"userId":")" + std::string(EngineV1Kit::kUser) +
                                      R"(","idGrown":")" + EngineV1Kit::kOrg + R"(","idorg":")" + EngineV1Kit::kOrg +
                                      R"(","idcls":")" + EngineV1Kit::kDoc + R"(","idetap":")" + EngineV1Kit::kStage +
                                      R"(","idobj":")" + EngineV1Kit::kDoc + R"("})");
  EXPECT_EQ(LastCall(Db(), "getTableRows"), ids);
  EXPECT_EQ(LastCall(Db(), "значение шапочных параметров по умолчанию"),
            boost::json::parse(R"({"idobj":")" + std::string(EngineV1Kit::kDoc) + R"(","idprmt":20000100,"userId":")" +
                               EngineV1Kit::kUser + R"(","id_grown":")" + EngineV1Kit::kOrg + R"("})"));
  EXPECT_EQ(LastCall(Db(), "pglobal.dostup_get_param"),
            boost::json::parse(R"({"userid":")" + std::string(EngineV1Kit::kUser) + R"(","org":")" + EngineV1Kit::kOrg +
                               R"(","cls":")" + EngineV1Kit::kDoc + R"(","stage":")" + EngineV1Kit::kStage +
                               R"(","prmt":20000100})"));
  EXPECT_EQ(LastCall(Db(), "pkls.get_system_wide"), boost::json::parse(R"({"cls":7700})"));
}

TEST_F(EngineV1, ModeAndNonEditableFlagFromTheSetUp) {
  Golden(R"({"sort":"x","sortingForNonEditable":"x"})",
         R"({"sort":"1 asc","sortingForNonEditable":"1 desc"})");
  // The entry for id 5 stands first with mode 1, so a lookup that took the first mode instead of
  // the one for table 20000100 would give 1 and not 3.
  Db().Exec(R"(insert into c (id_cls, struct) values (7700, '{"rows":[{"id":"5","mode":1},{"id":"20000100","mode":3}]}'))");
  auto editable = Run();
  ASSERT_TRUE(editable.status) << editable.status.error().Message();
  EXPECT_EQ(editable.table.Mode, 3);
  EXPECT_FALSE(editable.build.q.nonEditable);
  EXPECT_FALSE(editable.table.SortDesc) << "the editable sort entries";
  // Nothing but this answer changes between the two runs, so the switch from "1 asc" to "1 desc"
  // can come only from the refused edit right.
  Db().ScriptResult("pglobal.dostup_get_param", R"({"edit": false})");
  auto locked = Run();
  EXPECT_TRUE(locked.build.q.nonEditable);
  EXPECT_TRUE(locked.table.SortDesc) << "the non-editable sort entries";
}

// A table id without column rows is a success and not an error: the call stops before the row
// statement, and the caller's SortBy survives instead of being replaced by a default.
TEST_F(EngineV1, NoColumnRowsLeaveTheTableUntouched) {
  common::Table t;
  t.SortBy = "x";
  auto r = Run(t, 20000999);
  ASSERT_TRUE(r.status);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.table.SortBy, "x");
  EXPECT_TRUE(r.table.Fields.empty());
}

TEST_F(EngineV1, SearchPatternsAreBound) {
  Golden();
  // Cell values are SQL expressions, and dollar quoting lets the apostrophe in O'Brien through
  // without doubling it.
  for (const char* name : {"abxc", "bac", "xyz", "O'Brien", "OBrien"}) kit_.Row({{"discription", "$$" + std::string(name) + "$$"}});
  // The star stands for any run of characters, so ab*c finds abxc but not bac. The third filter
  // would return all five rows if its apostrophe ended the literal. BRI shows that case is
  // ignored, and the default descending sort puts OBrien ahead of O'Brien.
  struct Case {
    const char* filter;
    std::vector<std::string> found;
  } cases[] = {{"ab*c", {"abxc"}}, {"O'Brien", {"O'Brien"}}, {"' or 1=1 --", {}}, {"BRI", {"OBrien", "O'Brien"}}};
  for (const auto& c : cases) {
    common::Table t;
    t.Filter = c.filter;
    auto r = Run(t);
    ASSERT_TRUE(r.status) << c.filter << ": " << r.status.error().Message();
    EXPECT_EQ(Values(r, "Наименование"), c.found) << c.filter;
  }
}

TEST_F(EngineV1, ColumnFilters) {
  Golden();
  kit_.Row({{"discription", "'a'"}, {"sum1", "1.25"}});
  kit_.Row({{"discription", "''"}, {"sum1", "2.5"}});
  kit_.Row({{"discription", "null"}, {"sum1", "3"}});
  // A caption may carry a sum suffix, which need not match the real total (6.75 here, not 3.75). A
  // decimal comma is accepted: <2,5 keeps 1.25 and drops 2.5. The word пусто, in either case,
  // covers both the empty text and null, hence 3 and 2.5. Two filters must both hold.
  struct Case {
    common::TextMap filter;
    std::vector<std::string> sums;
  } cases[] = {
      {{{"Сумма[br]∑[bs]3.75", ">2"}}, {"3", "2.5"}},
      {{{"Сумма", "<2,5"}}, {"1.25"}},
      {{{"Сумма", "!=3"}}, {"2.5", "1.25"}},
      {{{"Наименование", "=ПУСТО"}}, {"3", "2.5"}},
      {{{"Наименование", "!=пусто"}}, {"1.25"}},
      {{{"Наименование", "=пусто"}, {"Сумма", ">2"}}, {"3", "2.5"}},
      {{{"Наименование", "A"}, {"Сумма", "1"}}, {"1.25"}},
  };
  for (const auto& c : cases) {
    common::Table t;
    t.CustomFilter = c.filter;
    // Sorting by the sum, largest first, fixes the expected order; the text column could not do
    // that clearly with an empty and a null cell.
    t.SortBy = "5002";
    t.SortDesc = true;
    auto r = Run(t);
    ASSERT_TRUE(r.status) << c.filter.begin()->first << ": " << r.status.error().Message();
    EXPECT_EQ(Values(r, "Сумма"), c.sums) << c.filter.begin()->first << " " << c.filter.begin()->second;
  }
}

TEST_F(EngineV1, HardFilterAfterTheOtherFilters) {
  Golden();
  kit_.Row({{"discription", "'ab'"}});
  kit_.Row({{"discription", "'bc'"}});
  kit_.Row({{"discription", "'cd'"}});
  common::Table t;
  // Contains b keeps ab and bc and drops cd; the default descending sort then lists bc first.
  t.HardFilter["Наименование"] = {common::HardFilterItem{"contains", "text", "b", false}};
  auto alone = Run(t);
  ASSERT_TRUE(alone.status) << alone.status.error().Message();
  EXPECT_EQ(Values(alone, "Наименование"), (std::vector<std::string>{"bc", "ab"}));
  // Without a search, the hard filter forms the where clause of the outermost select on its own.
  EXPECT_NE(alone.sql.find(") d  ) d  where "), std::string::npos) << alone.sql;
  // The hard filter is still in t, so both conditions apply: ab lacks the c and cd lacks the b,
  // which leaves bc.
  t.Filter = "c";
  auto behind = Run(t);
  EXPECT_EQ(Values(behind, "Наименование"), (std::vector<std::string>{"bc"}));
  // The search closes its parenthesis before the and, so an or inside the search cannot let rows
  // past the hard filter.
  EXPECT_NE(behind.sql.find("ilike '%c%') and "), std::string::npos) << behind.sql;
}

TEST_F(EngineV1, RequestValuesNeverBecomeSql) {
  Golden();
  kit_.Row({{"discription", "'a'"}, {"sum1", "1"}});
  common::Table t;
  // The filter value contains :ap_p, which looks like the placeholder of the autonomous parameter
  // p. If p were substituted into the condition, its "or true" would let the row through, so an
  // empty result shows that the value stayed plain text.
  t.HardFilter["Наименование"] = {common::HardFilterItem{"contains", "text", "x:ap_p", false}};
  t.AutonomousParams["p"] = " or true or 1::text ilike ";
  auto r = Run(t);
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_TRUE(r.rows.empty()) << r.sql;

  // The count is taken beforehand because the journal may already hold entries; what matters is
  // that the refused call adds none.
  const auto journal = Db().Scalar("select count(*) from sys_error");
  common::Table bad;
  // The double quote in this caption would end a quoted identifier, so the call has to fail while
  // the statement is still being prepared.
  bad.CustomFilter = common::TextMap{{"x\" or true --", "1"}};
  auto refused = Run(bad);
  EXPECT_FALSE(refused.status);
  EXPECT_FALSE(refused.ran);
  EXPECT_EQ(Db().Scalar("select count(*) from sys_error"), journal) << "refused before any statement ran";
}

TEST_F(EngineV1, RowSpanColumnsAndTheirOrder) {
  // part and order are SQL expressions over the result's captions: rows with the same name form
  // one span, and the sum numbers the rows inside it.
  Golden("{}", R"({"rowspan":{"part":"\"Наименование\"->>'value'","order":"\"Сумма\"->>'value'","forcedOrd":true}})");
  kit_.Row({{"discription", "'a'"}, {"sum1", "1"}});
  kit_.Row({{"discription", "'a'"}, {"sum1", "2"}});
  kit_.Row({{"discription", "'b'"}, {"sum1", "3"}});
  common::Table t;
  t.SortBy = "5002";
  auto r = Run(t);
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "Наименование", "Сумма", "id_", "rowspan_5001",
                                                 "rowspan_count_5001"}));
  std::vector<std::string> spans;
  for (const auto& row : r.rows) spans.push_back(row.at("rowspan_5001") + "/" + row.at("rowspan_count_5001"));
  // Position and size of the span: the two rows named a give 1/2 and 2/2, the single b gives 1/1.
  EXPECT_EQ(spans, (std::vector<std::string>{"1/2", "2/2", "1/1"}));
  // The span position follows the requested sort as a further key.
  EXPECT_NE(r.sql.find(" asc , \"rowspan_5001\""), std::string::npos);
}

// Group rows are added to the three data rows. Mode 0 makes one for both names (a=1+2=3, b=4),
// mode 1 only for a, which has more than one row, and mode 2 makes none.
TEST_F(EngineV1, PseudoTreeGroupsByMode) {
  for (int mode : {0, 1, 2}) {
    // Each mode builds the same table again, so the columns and rows of the previous pass have to
    // go first.
    kit_.Reset();
    const std::string tree = R"({"pseudoTree":["5001"],"pseudoTreeMode":)" + std::to_string(mode) + "}";
    Golden(tree);
    kit_.Row({{"discription", "'a'"}, {"sum1", "1"}});
    kit_.Row({{"discription", "'a'"}, {"sum1", "2"}});
    kit_.Row({{"discription", "'b'"}, {"sum1", "4"}});
    auto r = Run();
    ASSERT_TRUE(r.status) << mode << ": " << r.status.error().Message();
    std::vector<std::string> groups;
    // Group rows are told from data rows by the GR1# prefix of their id.
    for (const auto& row : r.rows)
      if (row.at("id").rfind("GR1#", 0) == 0)
        groups.push_back(Member(row.at("Наименование")) + "=" + Member(row.at("Сумма")));
    const std::vector<std::string> want = mode == 0 ? std::vector<std::string>{"b=4", "a=3"}
                                          : mode == 1 ? std::vector<std::string>{"a=3"}
                                                      : std::vector<std::string>{};
    EXPECT_EQ(groups, want) << mode;
    EXPECT_EQ(r.rows.size(), 3 + want.size()) << mode;
    // The total stays 1+2+4=7 in all three modes. Counting the group rows as well would give 14 in
    // mode 0.
    EXPECT_EQ(Values(r, "Сумма", "sumcolumn").front(), "7") << mode;
  }
}

TEST_F(EngineV1, DynamicFillingWrapsTheTablesOwnText) {
  Golden(R"({"dynamicFilling":"тест заполнение","levelfilterignore":"2"})",
         R"({"rowspan":{"part":"1","order":"lev"}})");
  BodySwap text(Db(), "тест заполнение",
                "select o.id_obj_rlt_cnt id, jsonb_build_object('value', o.discription) \"Наименование\", "
                "jsonb_build_object('value', o.sum1) \"Сумма\", o.sum2::int lev from orc o "
                "where o.id_obj_own = :id_obj and o.id_prmt = :id_prmt");
  // The sumcolumn flag in this scripted description is what the check for 'sumcolval' below relies
  // on.
  Db().ScriptResult("getParamDoc", R"([{"name":"Наименование","dostup":{"visible":true}},{"name":"Сумма","dostup":{"visible":true},"sumcolumn":true}])");
  kit_.Row({{"discription", "'a'"}, {"sum1", "1"}, {"sum2", "1"}});
  kit_.Row({{"discription", "'b'"}, {"sum1", "2"}, {"sum2", "2"}});
  common::Table t;
  // No cell contains zzz, so a row can get through only by its level: b has lev 2, the ignored
  // level, while a has lev 1 and is dropped.
  t.Filter = "zzz";
  auto r = Run(t);
  // The newest journal entry is added to the failure text, since it can say more about a failed
  // statement than the status does.
  ASSERT_TRUE(r.status) << r.status.error().Message() << Db().Scalar("select body from sys_error order by id desc limit 1");
  EXPECT_EQ(Values(r, "Наименование"), (std::vector<std::string>{"b"})) << "level 2 passes the search";
  // The searched cells are gathered in an array, the id_ that the search condition unnests.
  EXPECT_NE(r.sql.find(",ARRAY["), std::string::npos);
  EXPECT_NE(r.sql.find("'sumcolval'"), std::string::npos) << "the description's sum: " << r.sql;
  EXPECT_NE(r.sql.find("where  lev = 2 or  exists (select 1 from (select unnest (id_) t) d where d.t ilike '%zzz%')"),
            std::string::npos)
      << r.sql;
  EXPECT_FALSE(Db().Calls("getParamDoc").empty());
}

TEST_F(EngineV1, TableLevelDynamicColumnsAndTheirConfiguration) {
  Golden(R"({"dynamicFilling":"тест заполнение","dynamicFillingColumns":"тест колонки",)"
         R"("dynamicFillingConfigParam":"тест настройки"})");
  BodySwap fill(Db(), "тест заполнение",
                "select o.id_obj_rlt_cnt id, jsonb_build_object('value', o.discription) \"Наименование\", "
                "jsonb_build_object('value', o.sum1) \"Сумма\", jsonb_build_object('value', o.sum2) \"Доп\" from orc o "
                "where o.id_obj_own = :id_obj");
  // The columns text decides what is shown: Сумма is selected by the filling but not listed here,
  // so it is missing from the result. The condition on :id_prmt, like the one on :userId below,
  // yields rows only if the parameter arrives.
  BodySwap columns(Db(), "тест колонки", "select '\"Наименование\"' where :id_prmt > 0 union all select '\"Доп\"'");
  BodySwap configs(Db(), "тест настройки", "select 'Доп' caption, 14993 type where :userId <> ''");
  kit_.Row({{"discription", "'a'"}, {"sum2", "7"}});
  auto r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message() << Db().Scalar("select body from sys_error order by id desc limit 1");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "Наименование", "Доп", "id_"}));
  EXPECT_EQ(Values(r, "Доп"), (std::vector<std::string>{"7"}));
  ASSERT_NE(r.build.q.Config("Доп"), nullptr);
  EXPECT_EQ(r.build.q.Config("Доп")->Type, 14993);
  // Доп has no column row and therefore no id of its own, so it gets a generated one.
  EXPECT_EQ(r.build.q.KeyToId().at("Доп"), "dynamic1");
  EXPECT_TRUE(r.build.q.nonEditable);
}

// Both faces get the same alias, so a reference to it is ambiguous. The test expects the
// database's own message to reach the caller in the status.
TEST_F(EngineV1, TwoTextFacesShareTheirAliasAndTheDatabaseRefuses) {
  Golden("{}", R"({"face":[{"value":"orc.discription"},{"value":"orc.discript2"}]})");
  kit_.Row({{"discription", "'a'"}});
  auto r = Run();
  ASSERT_FALSE(r.status);
  EXPECT_NE(r.status.error().Message().find("ambiguous"), std::string::npos) << r.status.error().Message();
}

TEST_F(EngineV1, EditChecksOfTheColumnsAndTheEditableColumnsText) {
  Golden(R"({"editTableColumns":"тест колонки"})", R"({"edit":[]})");
  // Returns its false only when both parameters arrive with values; otherwise it gives no row.
  BodySwap text(Db(), "тест колонки", "select false where :userid <> '' and :id_prmt > 0");
  // The column's own edit check says yes, so Readonly on both columns can be traced to the
  // editable-columns text.
  Db().ScriptResult("doc GetEdit", "true");
  auto r = Run();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  auto edit = LastCall(Db(), "doc GetEdit");
  ASSERT_TRUE(edit.is_object());
  EXPECT_EQ(edit.at("idcol"), 5001);
  EXPECT_EQ(edit.at("idPrmt"), 20000100);
  EXPECT_TRUE(r.build.q.Config("Наименование")->Readonly) << "the editable-columns text said no";
  EXPECT_TRUE(r.build.q.Config("Сумма")->Readonly);
}

// Three extra columns stay out of the result for different reasons: one is not visible, one has a
// state that is not JSON, and one is marked as outside the outer list.
TEST_F(EngineV1, ColumnRowStates) {
  Golden();
  kit_.Column(5003, "Скрытая", "discript2", 14976);
  kit_.State(5003, R"({"edit":true,"visible":false})");
  kit_.Column(5004, "Без состояния", "discript3", 14976);
  kit_.State(5004, "x");
  kit_.Column(5005, "Вне списка", "discript2", 14976);
  kit_.State(5005, R"({"edit":true,"visible":true})", true);
  // Only discript2 holds the z, so the row is found through a column that the result does not
  // show.
  kit_.Row({{"discription", "'a'"}, {"discript2", "'z'"}});
  common::Table t;
  t.Filter = "z";
  auto r = Run(t);
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "Наименование", "Сумма", "id_"}));
  EXPECT_EQ(r.rows.size(), 1u) << "the column outside the outer list is still searched";
}

TEST_F(EngineV1, EachFailingSetUpStatementEndsTheCall) {
  Golden();
  Db().Exec(R"(insert into c (id_cls, struct) values (7700, '{"id":"20000100","mode":3}'))");
  // arrange makes one statement fail and returns the body swap that has to stay alive during the
  // run, or null where a scripted error does the job. The first case expects a general message,
  // the others the text of the error itself.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<BodySwap>()> arrange;
    std::string message;
  } cases[] = {
      {"GetParamOBJ", [&] { return std::make_unique<BodySwap>(Db(), "GetParamOBJ", "select 1/0 as id_grown"); },
       "возникла ошибка при работе с базой данных"},
      {"doc GetParamCP", [&] { return std::make_unique<BodySwap>(Db(), "doc GetParamCP", "select 1/0"); },
       "division by zero"},
      {"table mode",
       [&] {
         Db().ScriptRaise("pglobal.jsonb_search_object_by_key_and_value", "нет режима");
         return nullptr;
       },
       "нет режима"},
      {"non-editable flag",
       [&] {
         Db().ScriptRaise("pglobal.dostup_get_param", "нет прав");
         return nullptr;
       },
       "нет прав"},
      {"header defaults",
       [&] {
         Db().ScriptRaise("значение шапочных параметров по умолчанию", "нет значений");
         return nullptr;
       },
       "нет значений"},
      {"column rows",
       [&] {
         Db().ScriptRaise("getTableRows", "нельзя");
         return nullptr;
       },
       "нельзя"},
  };
  for (const auto& c : cases) {
    // Scripted errors would otherwise carry over, and an earlier statement's error would end the
    // next case before its own statement is reached.
    Db().ClearScripts();
    auto swap = c.arrange();
    auto r = Run();
    ASSERT_FALSE(r.status) << c.what;
    EXPECT_EQ(r.status.error().Message(), c.message) << c.what;
    EXPECT_FALSE(r.ran) << c.what;
    // The swap ends before the connection check, so that the check looks at what the failed call
    // itself left behind.
    swap.reset();
    tarvik::testing::ExpectNoConnectionLeased("main", kMaxConns);
  }
}

TEST_F(EngineV1, SixteenCallsSideBySideOnAPoolOfTwo) {
  Golden();
  kit_.Row({{"discription", "'a'"}, {"sum1", "1.25"}});
  kit_.Row({{"discription", "'b'"}, {"sum1", "2.5"}});
  std::vector<std::thread> calls;
  // Sized before the threads start, so the vector does not move while they write; each thread has
  // its own element and needs no lock.
  std::vector<Ran> results(16);
  // i is captured by value because the loop goes on changing it. With far more calls than
  // connections, a call that kept one connection while waiting for another could stall the rest.
  for (size_t i = 0; i < results.size(); ++i) calls.emplace_back([&, i] { results[i] = Run(); });
  // Joining all threads first makes the results readable here and keeps the assertions on the
  // test's own thread.
  for (auto& c : calls) c.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.status) << r.status.error().Message();
    EXPECT_EQ(Values(r, "Наименование"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Values(r, "Сумма", "sumcolumn"), (std::vector<std::string>{"3.75", "3.75"}));
  }
}

}  // namespace
}  // namespace tarvik::doc
