// Engine v1's statement built over plain column rows with faked lookups: the golden text of a
// small table, the order steps, what the column loop keeps and drops, the text and number cases,
// pseudo trees and row spans, the filters and the dynamic-filling context.

#include <gtest/gtest.h>

#include "internal/server/common/type_codes.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using common::kTypeNumber;
using common::kTypeText;
using tarvik::testing::BuildStatement;
using tarvik::testing::Column;
using tarvik::testing::FakeV1Lookups;

// Outer select entry of the summed column. A window sum over all rows is merged into each row's
// cell as sumcolumn, so the total can be read from any row. Rows with a parent in their id are
// left out unless mustsumcolumn is set, so children do not count twice. valueSumColumn goes before
// valueEdit, and that before value. The 2 in round comes from sumcolumnround.
const std::string kSum =
    R"(pglobal.jsonb_merge("Сумма", jsonb_build_object('sumcolumn',pglobal.num_sep(pglobal.numbertochar2(round(coalesce(sum(case when (to_jsonb(id)->>'parent' is null or (to_jsonb(id)->>'mustsumcolumn')::bool) then coalesce("Сумма"->>'valueSumColumn',"Сумма"->>'valueEdit',"Сумма"->>'value')::numeric else 0 end) over (order by 1), 0), 2)))::text)) "Сумма")";
// Sorting prefers the cell's sort member and falls back to value. The arrow -> keeps the result as
// jsonb, so numbers compare as numbers; the filters use ->> because they need text.
const std::string kNameSort = R"("Наименование"->(case when "Наименование"?'sort' then 'sort' else 'value' end))";
const std::string kSumSort = R"("Сумма"->(case when "Сумма"?'sort' then 'sort' else 'value' end))";

// Row 0 must stay the table itself: its configuration holds the settings of the whole table, and
// OrderSteps rewrites its id. By default only the sum column is configured, so tests see just what
// they pass in.
std::vector<ColumnRow> Golden(const std::string& tableConfig = "{}", const std::string& nameConfig = "{}",
                              const std::string& sumConfig = R"({"sumcolumn":true,"sumcolumnround":2})") {
  return {Column("20000100", "Таблица", "", 0, tableConfig, "0"),
          Column("5001", "Наименование", "discription", kTypeText, nameConfig, "1"),
          Column("5002", "Сумма", "sum1", kTypeNumber, sumConfig, "2")};
}

// A failed build marks the test as failed but returns an empty text, so the comparisons after it
// still run without touching a missing value. The reference points into b, so b has to outlive it.
const std::string& Sql(const testing::BuiltStatement& b) {
  EXPECT_TRUE(b.statement.ok()) << (b.statement.ok() ? "" : b.statement.error().Message());
  static const std::string none;
  return b.statement.ok() ? b.statement->sql : none;
}

TEST(V1Statement, GoldenTextOfATextAndASummedNumberColumn) {
  FakeV1Lookups db;
  auto b = BuildStatement(Golden(), db);
  // Read from the inside out: the innermost select wraps each source column in a jsonb object, the
  // next adds id_ with one filter text per column for the search to look through, and the
  // outermost adds the total and the order. The order uses the sort value, not the raw column.
  const std::string want =
      "select id, \"Наименование\", " + kSum +
      ",  id_ from (select *  from (select * from ( select id, \"Наименование\", \"Сумма\"\n"
      ",ARRAY[\"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end), "
      "\"Сумма\"->>(case when \"Сумма\"?'filter' then 'filter' else 'value' end)]::text[] id_\n"
      " from ( select orc.id_obj_rlt_cnt id\n"
      ",jsonb_build_object('value', orc.discription) as \"Наименование\"\n"
      ",jsonb_build_object('value', orc.sum1) as \"Сумма\"\n"
      " from object_relation_count orc \n\n where orc.id_obj_own = :id_obj and orc.id_prmt = :id_prmt \n) d  ) d "
      " ) d ) d order by " +
      kNameSort + " desc ";
  EXPECT_EQ(Sql(b), want);
  // With no sort requested or configured, the first column is taken in descending order and
  // written back to the table, so the client can mark the column the rows are really sorted by.
  EXPECT_EQ(b.table.SortBy, "5001");
  EXPECT_TRUE(b.table.SortDesc);
  // Column ids without the table's own row.
  EXPECT_EQ(b.build.q.ids, (std::vector<std::string>{"5001", "5002"}));
  EXPECT_EQ(b.build.q.sumQueries.at("\"Сумма\""), kSum);
  // All four are bound, though this text names only :id_obj and :id_prmt; configured expressions
  // may use :userId and :id_grown.
  const auto& p = b.statement->params;
  EXPECT_EQ(p.size(), 4u);
  for (const char* name : {"userId", "id_grown", "id_prmt", "id_obj"}) EXPECT_TRUE(p.contains(name)) << name;
}

// Which source of the order wins. A requested sort beats the table's default, and the default
// beats the sorts configured on columns. Configured sorts go by their leading number: "2 desc" on
// the name and "1" on the sum put the sum first. Gaps in the numbers do no harm, so 1 and 3 are
// both used, while 0 or a text in place of the number gives no entry and the first column is used
// instead.
TEST(V1Statement, OrderSteps) {
  struct Case {
    const char* what;
    // stored is the configuration kept for the table, apart from the tableConfig of its column
    // row; the tree type in the last case comes from there.
    std::string tableConfig, nameConfig, sumConfig, stored;
    std::string sortBy;
    bool sortDesc;
    int64_t tableId;
    bool nonEditableEdit;  // the table row's edit check answers no
    // After a configured order, sortByAfter names the last entry of the text: sum first and name
    // second gives 5001. An unknown requested column is cleared and " 1 " used as the order, while
    // table 20000011 keeps the requested column although its order is empty.
    std::string order, sortByAfter;
    bool sortDescAfter;
  } cases[] = {
      {"requested sort on the sum, descending", "{}", "{}", "{}", "{}", "5002", true, 20000100, false,
       kSumSort + "  desc ", "5002", true},
      {"unknown sort column", "{}", "{}", "{}", "{}", "999", false, 20000100, false, " 1 ", "", false},
      {"the table's default sort", R"({"sorting4default":"2 desc"})", "{}", "{}", "{}", "", false, 20000100, false,
       " 2 desc ", "", false},
      {"the default sort yields to a requested one", R"({"sorting4default":"2 desc"})", "{}", "{}", "{}", "5001", false,
       20000100, false, kNameSort + "  asc ", "5001", false},
      {"table 20000011 ignores a requested sort", "{}", "{}", "{}", "{}", "5001", true, 20000011, false, "", "5001",
       true},
      {"configured sorts by position", "{}", R"({"sort":"2 desc"})", R"({"sort":"1"})", "{}", "", false, 20000100,
       false, kSumSort + " ," + kNameSort + " desc", "5001", true},
      {"non-editable sorts of a non-editable table", R"({"edit":[]})", R"({"sort":"1","sortingForNonEditable":"1 asc"})",
       R"({"sortingForNonEditable":"2"})", "{}", "", false, 20000100, true, kNameSort + " asc," + kSumSort + " ",
       "5002", true},
      {"non-editable sorts unused while editable", "{}", R"({"sort":"1","sortingForNonEditable":"1 asc"})", "{}", "{}",
       "", false, 20000100, false, kNameSort + " ", "5001", true},
      {"sort positions with a gap are all taken", "{}", R"({"sort":"3 asc"})", R"({"sort":"1 desc"})", "{}", "",
       false, 20000100, false, kSumSort + " desc," + kNameSort + " asc", "5001", false},
      {"position 0 or no number gives no entry", "{}", R"({"sort":"0 asc"})", R"({"sort":"x desc"})", "{}", "", false,
       20000100, false, kNameSort + " desc ", "5001", true},
      {"a tree table without sorts keeps its rows", "{}", "{}", "{}", R"({"type":1300026})", "", false, 20000100,
       false, "", "", false},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    // sortingForNonEditable applies only when the table's edit check says no. The case therefore
    // needs both an edit entry in the configuration, so that the question is asked, and this
    // answer.
    if (c.nonEditableEdit) db.editAnswers[20000100] = false;
    common::Table t;
    t.SortBy = c.sortBy;
    t.SortDesc = c.sortDesc;
    auto rows = Golden(c.tableConfig, c.nameConfig, c.sumConfig);
    // The id in the table's row has to agree with the table id passed to the build, otherwise the
    // case for 20000011 would describe two different tables.
    for (auto& r : rows) r.idPrmt = r.idPrmt == "20000100" ? std::to_string(c.tableId) : r.idPrmt;
    auto b = BuildStatement(rows, db, c.stored, t, {}, c.tableId);
    EXPECT_EQ(b.order, c.order) << c.what;
    EXPECT_EQ(b.table.SortBy, c.sortByAfter) << c.what;
    EXPECT_EQ(b.table.SortDesc, c.sortDescAfter) << c.what;
  }
}

// As text, 02.01.2024 would come after 01.02.2024 although it is earlier, so the sort value is
// turned into a date first.
TEST(V1Statement, RequestedSortOnADateColumnReadsItAsADate) {
  FakeV1Lookups db;
  common::Table t;
  t.SortBy = "5003";
  auto rows = Golden();
  rows.push_back(Column("5003", "Дата", "d1", common::kTypeDate));
  auto b = BuildStatement(rows, db, "{}", t);
  // SortDesc was not set in the request, which gives an ascending order.
  EXPECT_EQ(b.order, "pparam.to_date(\"Дата\"->(case when \"Дата\"?'sort' then 'sort' else 'value' end))  asc ");
}

// In typeSort the order is written with bare column names. Each quoted name is replaced by its
// sort expression, while commas and directions stay as they are.
TEST(V1Statement, TypeSortQuotesEveryNameAsItsSortValue) {
  FakeV1Lookups db;
  auto b = BuildStatement(Golden(), db);
  b.build.q.typeSort = R"("Сумма" desc, "Наименование")";
  // With the ids emptied and no sorts configured, the expected text rests on typeSort alone.
  b.build.q.ids.clear();
  common::Table t;
  EXPECT_EQ(OrderText(b.build, t), " " + kSumSort + " desc, " + kNameSort + " ");
  b.build.q.preorderAsc = "Сумма";
  b.build.q.preorderDesc = "Наименование";
  b.build.q.typeSort.clear();
  EXPECT_EQ(OrderText(b.build, t), "\"Сумма\"->>'preorderbyAsc' asc \"Наименование\"->>'preorderbyDesc' desc ");
}

// A column whose state is invisible, broken or empty must be dropped before anything is collected
// from it. The extra row carries a sort at position 1 on purpose: were it dropped too late, it
// would change the order of the whole table.
TEST(V1Loop, RowsThatLeaveNoTrace) {
  struct Case {
    const char* what;
    ColumnRow row;
  } cases[] = {
      {"state invisible", Column("5003", "Скрытая", "discript2", kTypeText, R"({"sort":"1"})", "3",
                                 R"({"edit":true,"visible":false})")},
      {"state not JSON", Column("5003", "Скрытая", "discript2", kTypeText, R"({"sort":"1"})", "3", "x")},
      {"state empty", Column("5003", "Скрытая", "discript2", kTypeText, R"({"sort":"1"})", "3", "")},
  };
  // The statement without the extra row is the yardstick, so the test holds even when the golden
  // text changes.
  FakeV1Lookups plainDb;
  const auto plain = BuildStatement(Golden(), plainDb);
  for (const auto& c : cases) {
    FakeV1Lookups db;
    auto rows = Golden();
    rows.push_back(c.row);
    auto b = BuildStatement(rows, db);
    EXPECT_EQ(Sql(b), Sql(plain)) << c.what;
    EXPECT_FALSE(b.build.q.configs.contains("Скрытая")) << c.what;
    EXPECT_FALSE(b.build.q.KeyToId().contains("Скрытая")) << c.what;
    // The other columns have no sort, so an entry here could only come from the dropped one.
    EXPECT_TRUE(b.build.q.sorts.empty()) << c.what;
  }
}

TEST(V1Loop, ColumnsWithoutACaseLeaveTheListsWellFormed) {
  FakeV1Lookups plainDb;
  const auto plain = BuildStatement(Golden(), plainDb);
  for (int64_t type : {int64_t(0), common::kTypeClass}) {
    FakeV1Lookups db;
    auto rows = Golden();
    // Placed between the two normal columns, where a column that adds nothing could still leave a
    // doubled comma in a list.
    rows.insert(rows.begin() + 2, Column("5009", "Класс", "discript2", type));
    auto b = BuildStatement(rows, db);
    EXPECT_EQ(Sql(b), Sql(plain)) << type;
  }
}

TEST(V1Loop, OuterListFlagKeepsTheColumnSearchable) {
  FakeV1Lookups db;
  auto rows = Golden();
  // With this flag the column leaves the outer select, but it stays in the inner one, in the names
  // and in the search list. A search can therefore still match its text although the result does
  // not return it.
  rows[1].pVisible = true;
  auto b = BuildStatement(rows, db);
  const auto& q = b.build.q;
  EXPECT_EQ(q.outer, (std::vector<std::string>{kSum}));
  EXPECT_EQ(q.names, (std::vector<std::string>{"\"Наименование\"", "\"Сумма\""}));
  EXPECT_EQ(q.search.size(), 2u);
  EXPECT_NE(q.innerSelect.find("as \"Наименование\""), std::string::npos);
  // The id is followed directly by the sum, so the missing name leaves no stray comma.
  EXPECT_EQ(Sql(b).rfind("select id, " + kSum + ",  id_", 0), 0u);
}

// How Readonly and MassChange come about. The edit check is asked only for a column with an edit
// entry, and its refusal makes the column read-only without taking mass change away. seqnumber
// switches mass change off even where it is configured.
TEST(V1Loop, MassChangeRightsAndReadOnlyColumns) {
  FakeV1Lookups db;
  db.editAnswers[5001] = false;
  auto rows = Golden("{}", R"({"edit":[]})", R"({"massChange":true,"seqnumber":true})");
  // State and configuration disagree here: the state forbids editing, the configuration allows
  // mass change, and the configuration counts.
  rows.push_back(Column("5003", "Примечание", "discript2", kTypeText, R"({"massChange":true})", "3",
                        R"({"edit":false,"visible":true})"));
  rows.push_back(Column("5004", "Код", "discript3", kTypeText, "{}", "4", R"({"edit":false,"visible":true})"));
  auto b = BuildStatement(rows, db);
  const auto& q = b.build.q;
  EXPECT_EQ(db.edits, (std::vector<int64_t>{5001}));
  EXPECT_TRUE(q.Config("Наименование")->Readonly);
  EXPECT_TRUE(q.Config("Наименование")->MassChange);
  EXPECT_FALSE(q.Config("Сумма")->MassChange) << "seqnumber wins";
  EXPECT_TRUE(q.Config("Примечание")->MassChange) << "the configuration beats the state";
  EXPECT_FALSE(q.Config("Код")->MassChange);
  // A state without edit turns mass change off when the configuration is silent, but does not make
  // the column read-only.
  EXPECT_FALSE(q.Config("Код")->Readonly);
}

// Once the table's editable-columns check has run, its answer settles Readonly for columns that do
// not set it. A configured readonly stays in force, so the name is read-only in both passes while
// the sum follows the answer.
TEST(V1Loop, EditableColumnsTextDecidesOverEveryColumn) {
  for (bool editable : {false, true}) {
    FakeV1Lookups db;
    // The loop is called directly here, so the ids and the flag that the statement build would
    // prepare are set by hand.
    V1Build b;
    b.ids.tableId = 20000100;
    b.editColumnsRan = true;
    common::Table t;
    t.EditTableColumns = editable;
    auto rows = Golden("{}", R"({"readonly":true})");
    ASSERT_TRUE(RunColumnLoop(rows, b, t, db));
    EXPECT_TRUE(b.q.Config("Наименование")->Readonly);
    EXPECT_EQ(b.q.Config("Сумма")->Readonly, !editable);
  }
}

TEST(V1Loop, ParameterSourceListsTheClassParameters) {
  FakeV1Lookups db;
  auto rows = Golden();
  // The source table is taken from the table's own row. With this value the rows come from the
  // parameters of a class, the columns are read through the alias p instead of orc, and the id is
  // cast to text.
  rows[0].tblPrmt = "parameter";
  auto b = BuildStatement(rows, db);
  const auto& q = b.build.q;
  EXPECT_TRUE(q.parameterSource);
  EXPECT_EQ(q.innerSelect.rfind("select p.id_prmt::text id\n,jsonb_build_object('value', p.discription) as "
                                "\"Наименование\"",
                                0),
            0u);
  EXPECT_NE(Sql(b).find(" from parameter p inner join op_num on (op_num.id_prmt = 20002616 and op_num.id_obj = "
                        ":id_obj and p.id_cls = op_num.vl)\n\n where p.id_dct_type != 14962"),
            std::string::npos);
}

// Where a text column's value comes from. Code assistance needs both its switch and a function;
// without the function the faces are used. A fixed list stores the key, so the shown value is
// looked up and the key goes along as id. Each face adds an item of its own, but a face without an
// id_prmt repeats the column's id.
TEST(V1Loop, TextColumnRules) {
  struct Case {
    const char* what;
    // A configuration containing a bracket followed by a quote, such as upper(orc.discription)",
    // needs a raw string with its own delimiter, because that pair would end a plain one.
    std::string config;
    // Only what follows the id in the inner select; the fixed start is added in the comparison.
    std::string items;
    std::vector<std::string> ids;
    // Whether the column is recorded as a tree column. The stored pseudoTree names 5001 in all
    // cases, yet a column filled by code assistance is not recorded.
    bool treeCall;
  } cases[] = {
      {"code assistance", R"({"codeassist":true,"codeassist_face":"pparam.assist"})",
       "\n,jsonb_build_object('value', pparam.assist(orc.id_obj_own, orc.id_prmt, orc.id_obj_rlt_Cnt, "
       ":id_grown::uuid, :userId::uuid)) as \"Наименование\"",
       {"5001"}, false},
      {"code assistance without a face function uses the faces",
       R"j({"codeassist":true,"face":[{"value":"upper(orc.discription)"}]})j",
       "\n,jsonb_build_object('value', upper(orc.discription)) as \"Наименование\"", {"5001"}, true},
      {"a fixed list looks the value up",
       R"({"dict":[],"face":[{"value":"x"}]})",
       "\n,jsonb_build_object('value', (select pglobal.jsonb_search_object_by_key_and_value(p5001.config->'dict', "
       "'key', orc.discription)->>'value' from p p5001 where p5001.id_prmt = 5001), 'id', orc.discription) as "
       "\"Наименование\"",
       {"5001"}, true},
      {"two faces without ids share the id",
       R"({"face":[{"value":"orc.discription"},{"value":"orc.discript2","caption":"Второе"}]})",
       "\n,jsonb_build_object('value', orc.discription) as \"Наименование\""
       "\n,jsonb_build_object('value', orc.discript2) as \"Наименование\"",
       {"5001", "5001"}, true},
      {"a later face with an id of its own",
       R"({"face":[{"value":"orc.discription"},{"value":"orc.discript2","id_prmt":"5011"}]})",
       "\n,jsonb_build_object('value', orc.discription) as \"Наименование\""
       "\n,jsonb_build_object('value', orc.discript2) as \"Наименование\"",
       {"5001", "5011"}, true},
      {"stored value", "{}", "\n,jsonb_build_object('value', orc.discription) as \"Наименование\"", {"5001"}, true},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    auto b = BuildStatement({Column("20000100", "Таблица", "", 0, "{}", "0"),
                             Column("5001", "Наименование", "discription", kTypeText, c.config)},
                            db, R"({"pseudoTree":["5001"]})");
    const auto& q = b.build.q;
    EXPECT_EQ(q.innerSelect, "select orc.id_obj_rlt_cnt id" + c.items) << c.what;
    EXPECT_EQ(q.ids, c.ids) << c.what;
    EXPECT_EQ(q.treeIds.size(), c.treeCall ? 1u : 0u) << c.what;
    // One search entry however many faces there are, since the faces here share one output name
    // and a second entry would search the same column twice.
    EXPECT_EQ(q.search, (std::vector<std::string>{
                            "\"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end)"}))
        << c.what;
  }
  FakeV1Lookups db;
  auto b = BuildStatement({Column("5001", "Наименование", "discription", kTypeText,
                                  R"({"face":[{"value":"a"},{"value":"b","id_prmt":"5011","caption":"Б"},)"
                                  R"({"value":"c","id_prmt":"5012","doNotRowSpan":true}]})")},
                          db);
  // A face with an id of its own is linked to the column it came from, so that it can share that
  // column's row span. 5012 is missing because doNotRowSpan opts it out.
  EXPECT_EQ(b.build.q.rowSpanOwner, (std::map<std::string, std::string>{{"5011", "5001"}}));
  // The caption of a face becomes a key of its own and leads to the face's id, not to the
  // column's.
  EXPECT_EQ(b.build.q.KeyToId().at("Б"), "5011");
}

TEST(V1Loop, NumberFaces) {
  FakeV1Lookups db;
  // The first face has an empty value, so addToValue takes its place. The second brings a separate
  // expression for the total, stored next to the value as valueSumColumn.
  auto b = BuildStatement(
      {Column("5002", "Сумма", "sum1", kTypeNumber,
              R"({"sumcolumn":true,"face":[{"value":"","addToValue":"x","tooltipgr":"'итог'"},)"
              R"({"value":"orc.sum2","valueSumColumn":"orc.sum1"}]})")},
      db, R"({"pseudoTree":["5001"]})");
  const auto& q = b.build.q;
  EXPECT_EQ(q.innerSelect, "select orc.id_obj_rlt_cnt id\n,jsonb_build_object('value', x) as \"Сумма\""
                           "\n,jsonb_build_object('value', orc.sum2, 'valueSumColumn', orc.sum1) as \"Сумма\"");
  // Unlike text faces, a number face without an id gets the column's id with its index attached,
  // here 5002_1. The caption still leads to the plain 5002.
  EXPECT_EQ(q.ids, (std::vector<std::string>{"5002", "5002_1"}));
  EXPECT_EQ(q.KeyToId().at("Сумма"), "5002");
  // tooltipgr is for group rows: gr1 is 1 there, and member rows keep the tooltip of their cell.
  EXPECT_NE(q.outer.at(0).find("case when gr1 = 1 then 'итог' else \"Сумма\"->>'tooltip' end"), std::string::npos);
  // The marks around the name are a placeholder. Which span columns exist is not known yet at this
  // point, so AssembleStatement fills it in later.
  EXPECT_NE(q.sumQueries.at("\"Сумма\"").find("۞۞۞Сумма۞۞۞ = 1"), std::string::npos);
  EXPECT_EQ(q.subtotals, (std::map<std::string, std::string>{{"5002", "Сумма"}}))
      << "not a grouping column of the table configuration (row 0)";
}

// With infodecoding the value carries IsAccessClass, which the row conversion turns into the
// cell's access member. Setting infodecodingaccesskdo as well makes it depend on the edit right of
// the state; without infodecoding nothing is added, even when that right is there.
TEST(V1Loop, StoredValueOfANumberWithInfoDecodingCarriesAccess) {
  struct Case {
    std::string config;
    bool kdoEdit;
    bool access;
  } cases[] = {
      {R"({"infodecoding":"x"})", false, true},
      {R"({"infodecoding":"x","infodecodingaccesskdo":true})", false, false},
      {R"({"infodecoding":"x","infodecodingaccesskdo":true})", true, true},
      {"{}", true, false},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    db.state.Edit = c.kdoEdit;
    auto b = BuildStatement({Column("5002", "Сумма", "sum1", kTypeNumber, c.config)}, db);
    EXPECT_EQ(b.build.q.innerSelect.find("'IsAccessClass', true") != std::string::npos, c.access) << c.config;
  }
}

TEST(V1Statement, RowSpansAndThePseudoTree) {
  // In order: the position within the span, the length of the span, whether the position joins the
  // order, and the names of the two columns. The last three follow fOrd, col1 and col2 of the
  // query checked below.
  const std::vector<RowSpanRow> spans = {
      {"row_number() over (order by x) as \"rowspan_5001\"", "count(1) over (partition by x) as \"rowspan_count_5001\"",
       true, "rowspan_5001", "rowspan_count_5001"}};
  FakeV1Lookups db;
  auto plain = BuildStatement(Golden(), db, "{}", {}, spans);
  // Both expressions are computed in a middle select and only named in the outer one, so the outer
  // list can return them next to the totals.
  EXPECT_EQ(Sql(plain).rfind("select id, \"Наименование\", " + kSum +
                                 ",  id_, \"rowspan_5001\", \"rowspan_count_5001\" from (select * ,row_number() over "
                                 "(order by x) as \"rowspan_5001\",count(1) over (partition by x) as "
                                 "\"rowspan_count_5001\" from (select * from (",
                             0),
            0u);
  // The span position is added as the last sort key because the row has its order flag set; it
  // settles the order of rows whose names are equal.
  EXPECT_NE(Sql(plain).find(" ) d ) d order by " + kNameSort + " desc , \"rowspan_5001\""), std::string::npos);
  EXPECT_NE(RowSpanQuery(plain.build).find("from p where id_cls = :id_serv and (id_prmt_own = :idTable or id_prmt =  "
                                           ":idTable) and config?'rowspan' and coalesce(visible,1) != 0  order by ord "),
            std::string::npos);

  // The mode decides which group rows survive, while the rest of the text is the same for all
  // three.
  for (int mode : {0, 1, 2}) {
    FakeV1Lookups tdb;
    const std::string stored = R"({"pseudoTree":["5001"],"pseudoTreeMode":)" + std::to_string(mode) + "}";
    auto rows = Golden(stored);
    auto tree = BuildStatement(rows, tdb, stored, {}, spans);
    const std::string& sql = Sql(tree);
    // For a pseudo tree the span expressions are made from the grouped columns instead of being
    // read from the configuration table. Group and member rows get the same sort key: "GR1#1#2"
    // gives its second part, "1#GR1#1#2" its third, and both are 1. Then gr1 desc puts the group
    // row, where it is 1, ahead of its members. The quotes are doubled because the expression
    // stands inside an SQL string.
    EXPECT_EQ(RowSpanQuery(tree.build),
              "select  'row_number() over (partition by \"Наименование\" order by (select case when vl[1] = ''GR1'' "
              "then vl[2] else vl[3] end from string_to_array(id, ''#'') vl), gr1 desc ) as \"rowspan_5001\"' q1 "
              ",'count(1) over (partition by \"Наименование\") as \"rowspan_count_5001\"' q2 ,false fOrd, "
              "'rowspan_5001' col1, 'rowspan_count_5001' col2");
    // Grouping over the name alone and over name, id and id_ gives one row per group and one per
    // member. On a group row the id is null, so the number is summed and marked read-only; on a
    // member row the cell passes through max unchanged. The built id lists the members after GR1#,
    // with the member's own id in front on member rows.
    EXPECT_NE(sql.find(" from (select jsonb_build_object('5002', sum(case when id is not null then max((\"Сумма\"->>"
                       "'value')::numeric) end) over (partition by \"Наименование\" order by \"Наименование\")) "
                       "subtotals, grouping(id) gr1, (id::text|+case when id is not null then '#' end|+'GR1#'|+"
                       "string_agg(id::text, '#') over (partition by \"Наименование\" order by \"Наименование\")) as "
                       "\"id\", \"Наименование\", case when id is null then jsonb_build_object ('value', sum((coalesce("
                       "\"Сумма\"->>'valueSumColumn',\"Сумма\"->>'value'))::numeric), 'readonly', true) else max("
                       "\"Сумма\"::text)::jsonb end as \"Сумма\",id_  from ( select id,"),
              std::string::npos)
        << mode << "\n" << sql;
    // The placeholder of a column without a span of its own turns into 1, so its condition reads 1
    // = 1 and holds for each row.
    EXPECT_NE(sql.find(" or 1 = 1 and"), std::string::npos) << "a summed column outside the spans: 1";
    // grouping(id) = 0 holds for member rows. Mode 1 therefore keeps a group row only when it has
    // more than one member, mode 2 keeps none, and mode 0 filters nothing.
    const std::string having = mode == 1 ? " having grouping(id) = 0 or count(1) > 1"
                                         : mode == 2 ? " having grouping(id) = 0" : "";
    EXPECT_NE(sql.find(" group by grouping sets ((\"Наименование\"),(\"Наименование\", id, id_)) " + having +
                       " ) d) d  order by min(\"Наименование\"-'id') over (partition by \"Наименование\") desc,"
                       "(select case when vl[1] = 'GR1' then vl[2] else vl[3] end from string_to_array(id, '#') vl), gr1 "
                       "desc ," +
                       kNameSort + " desc"),
              std::string::npos)
        << mode;
    // The name's sort expression still occurs, but behind the group's sort keys. Directly after
    // order by it would tear members away from their group rows.
    EXPECT_EQ(sql.find(" order by \"Наименование\"->(case when \"Наименование\"?'sort' then 'sort' else 'value' end) "
                       "desc"),
              std::string::npos)
        << "the plain order text is cleared";
  }
}

TEST(V1Statement, SubtotalsOfSummedColumnsOutsideTheGrouping) {
  FakeV1Lookups db;
  // The pseudo tree is given both in the table's row and in the stored configuration, as in the
  // test before, but without span rows. The grouping is then built without any span columns.
  auto tree = BuildStatement(Golden(R"({"pseudoTree":["5001"]})"), db, R"({"pseudoTree":["5001"]})");
  EXPECT_NE(Sql(tree).find("jsonb_build_object('5002', sum(case when id is not null then max((\"Сумма\"->>'value')::"
                           "numeric) end) over (partition by \"Наименование\" order by \"Наименование\")) subtotals"),
            std::string::npos);
  EXPECT_EQ(Sql(tree).find("۞"), std::string::npos) << "placeholders become 1 without a span column of their id";
}

// Replacement has to work on whole characters. The letter О and the mark ۞ end in the same UTF-8
// byte, 9E, so a pattern that excludes the mark byte by byte would fail to recognise a name
// containing О and leave its placeholder in the SQL.
TEST(V1Statement, PlaceholdersMatchWholeCodePoints) {
  FakeV1Lookups db;
  auto b = BuildStatement(Golden(), db);
  b.build.q.pseudoTree = false;
  // Three cases: a name between marks, marks with no name between them, which must stay as they
  // are, and the one-letter name with the shared byte. The plain text around them must survive.
  b.build.q.outer = {"a ۞۞۞Сумма۞۞۞ b", "۞۞۞۞۞۞", "Оборот ۞۞۞О۞۞۞"};
  common::Table t;
  auto s = AssembleStatement(b.build, t, "", {});
  ASSERT_TRUE(s);
  EXPECT_NE(s->sql.find("a 1 b, ۞۞۞۞۞۞, Оборот 1"), std::string::npos) << s->sql;
}

// Values go in as parameters __f1, __f2 and so on, numbered across the search and the column
// filters. In a search * becomes %, so ab*c is bound as %ab%c%. A column key may be the label with
// its total; the part from the marker on is cut, leaving the caption. For a number ">2,5 руб"
// gives the operator > and the value 2.5, and without digits the comparison is with null, which
// matches no row. On a text column the operator is dropped and ">2" looks for 2.
TEST(V1Statement, FiltersBindEveryRequestValue) {
  struct Case {
    const char* what;
    std::string filter;
    // Column filters by caption, the way the client sends them.
    std::map<std::string, std::string> custom;
    // Rows of this level pass whatever the search says, so parent rows stay visible above their
    // hits. Empty means the setting is absent.
    std::string level;
    std::string text;
    dbpg::ParamMap params;
  } cases[] = {
      {"search", "ab*c", {}, "",
       "where  exists (select 1 from (select unnest (id_) t) d where d.t ilike :__f1)", {{"__f1", "%ab%c%"}}},
      {"search with a quote", "O'Brien", {}, "",
       "where  exists (select 1 from (select unnest (id_) t) d where d.t ilike :__f1)", {{"__f1", "%O'Brien%"}}},
      {"number filter", "", {{"Сумма[br]∑[bs]3.75", ">2,5 руб"}}, "",
       " where  (\"Сумма\"->>(case when \"Сумма\"?'filter' then 'filter' else 'value' end))::numeric > :__f1::numeric",
       {{"__f1", "2.5"}}},
      {"number filter without a number", "", {{"Сумма", "<abc"}}, "",
       " where  (\"Сумма\"->>(case when \"Сумма\"?'filter' then 'filter' else 'value' end))::numeric < null", {}},
      {"empty test", "", {{"Наименование", "=ПУСТО"}}, "",
       " where  (\"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end) is null or "
       "\"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end) = '') ",
       {}},
      {"not empty", "", {{"Наименование", "!=Пусто"}}, "",
       " where  (\"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end) is not null "
       "and \"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end) != '') ",
       {}},
      {"text filter with an operator", "", {{"Наименование", ">2"}}, "",
       " where  case \"Наименование\"->>(case when \"Наименование\"?'filter' then 'filter' else 'value' end) when "
       "'true' then 'Да' when 'false' then 'Нет' else \"Наименование\"->>(case when \"Наименование\"?'filter' then "
       "'filter' else 'value' end) end ilike :__f1",
       {{"__f1", "%2%"}}},
      {"level rows pass", "x", {{"Сумма", "1"}}, "2",
       "where  lev = 2 or  exists (select 1 from (select unnest (id_) t) d where d.t ilike :__f1) and  case "
       "\"Сумма\"->>(case when \"Сумма\"?'filter' then 'filter' else 'value' end) when 'true' then 'Да' when 'false' "
       "then 'Нет' else \"Сумма\"->>(case when \"Сумма\"?'filter' then 'filter' else 'value' end) end ilike :__f2",
       {{"__f1", "%x%"}, {"__f2", "%1%"}}},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    // The statement is built without filters first and BuildFilters is called on its own, so the
    // text compared is that of the filters alone.
    auto b = BuildStatement(Golden(c.level.empty() ? "{}" : R"({"levelfilterignore":")" + c.level + "\"}"), db);
    common::Table t;
    t.Filter = c.filter;
    // Left unset when a case has no column filters, because an empty map is not the same as none.
    if (!c.custom.empty()) t.CustomFilter = c.custom;
    auto f = BuildFilters(b.build, t);
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->text, c.text) << c.what;
    // The loop below only looks for the expected names, so the count is what catches a parameter
    // too many.
    EXPECT_EQ(f->params.size(), c.params.size()) << c.what;
    for (const auto& [name, value] : c.params) {
      ASSERT_TRUE(f->params.contains(name)) << c.what << " " << name;
      EXPECT_EQ(std::get<std::string>(f->params.at(name).Value()), std::get<std::string>(value.Value())) << c.what;
    }
  }
}

// A column name cannot be bound as a parameter; it has to stand in the text. A key is therefore
// accepted only if it names a known column, and otherwise the build returns an error instead of a
// statement. The last key differs from a real column by a single quote.
TEST(V1Statement, ColumnFilterOnAnUnknownKeyIsRefusedBeforeSql) {
  for (const std::string key : {"x\" or true --", "Нет такой", "Наименование\""}) {
    FakeV1Lookups db;
    common::Table t;
    t.CustomFilter = common::TextMap{{key, "1"}};
    auto b = BuildStatement(Golden(), db, "{}", t);
    EXPECT_FALSE(b.statement.ok()) << key;
  }
}

// On its own the hard filter has to open the where clause; behind a search it is joined with and.
// Two parameters then show that its value is bound as well and does not take the name of the
// search's parameter.
TEST(V1Statement, HardFilterFollowsTheOtherFilters) {
  FakeV1Lookups db;
  common::Table t;
  t.HardFilter["Наименование"] = {common::HardFilterItem{"contains", "text", "ab", false}};
  auto alone = BuildFilters(BuildStatement(Golden(), db).build, t);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->text.rfind(" where ", 0), 0u) << alone->text;
  t.Filter = "x";
  auto behind = BuildFilters(BuildStatement(Golden(), db).build, t);
  ASSERT_TRUE(behind);
  EXPECT_NE(behind->text.find(":__f1) and "), std::string::npos) << behind->text;
  EXPECT_EQ(behind->params.size(), 2u);
}

TEST(V1Statement, LimitZeroStatement) {
  FakeV1Lookups db;
  auto b = BuildStatement(Golden(), db);
  // Serves to learn the result's columns without reading rows: 1 = 0 rules out all rows. The sums,
  // id_ and the other outer layers are left out, but the order stays in the text.
  b.build.q.limit0 = true;
  common::Table t;
  auto s = AssembleStatement(b.build, t, b.order, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sql, "select * from (select orc.id_obj_rlt_cnt id\n,jsonb_build_object('value', orc.discription) as "
                    "\"Наименование\"\n,jsonb_build_object('value', orc.sum1) as \"Сумма\"\n from "
                    "object_relation_count orc \n\n where orc.id_obj_own = :id_obj and orc.id_prmt = :id_prmt \n) "
                    "d where 1 = 0 order by " +
                        kNameSort + " desc  limit 0");
}

// With dynamicFilling the rows come from a configured source instead of the built SQL. The
// statement text stays empty, and its parts are handed over in a context for that source to use.
TEST(V1Statement, DynamicFillingContext) {
  FakeV1Lookups db;
  common::TypeASP sum;
  sum.Name = "Сумма";
  sum.SumColumn = true;
  sum.SumColumnRound = 2;
  // A described column is taken into the outer select only with visible set; the hidden one below
  // lacks it and must not show up.
  sum.Dostup["visible"] = true;
  common::TypeASP hidden;
  hidden.Name = "Скрыто";
  db.descriptions = {sum, hidden};
  common::Table t;
  t.Filter = "a";
  auto b = BuildStatement(Golden(), db, R"({"dynamicFilling":"таблица заполнения","type":14976})", t);
  ASSERT_TRUE(b.statement.ok());
  const auto& s = *b.statement;
  EXPECT_TRUE(s.sql.empty());
  EXPECT_EQ(s.dynamicFilling, "таблица заполнения");
  const auto& x = s.ctx;
  EXPECT_EQ(x.IdObj, "d1");
  EXPECT_EQ(x.IdPrmt, 20000100);
  EXPECT_EQ(x.TypePrmt, 14976);
  EXPECT_EQ(x.IdGrown, "g1");
  // The same expressions as in id_, in column order, so the filling source can search the same
  // texts.
  EXPECT_EQ(x.SearchArray, b.build.q.search[0] + ", " + b.build.q.search[1]);
  EXPECT_EQ(x.ColumnExprs, "\"Наименование\", \"Сумма\"");
  // The where text refers to :__f1, so the value has to travel with it; the check of s.params at
  // the end covers that.
  EXPECT_EQ(x.Where, "where  exists (select 1 from (select unnest (id_) t) d where d.t ilike :__f1)");
  // Built from the column descriptions, not from the column loop, so the name, which has no
  // description, is missing. The sum also looks at sumcolval before value, which the normal text
  // in kSum does not.
  EXPECT_EQ(x.OuterSelect,
            " id, pglobal.jsonb_merge(\"Сумма\", jsonb_build_object('sumcolumn',pglobal.num_sep(pglobal.numbertochar2("
            "round(coalesce(sum(case when (to_jsonb(id)->>'parent' is null or (to_jsonb(id)->>'mustsumcolumn')::bool) "
            "then coalesce(\"Сумма\"->>'valueSumColumn',\"Сумма\"->>'valueEdit',\"Сумма\"->>'sumcolval',\"Сумма\"->>"
            "'value')::numeric else 0 end) over (order by 1), 0), 2)))::text)) \"Сумма\"");
  EXPECT_EQ(x.OrderBy, " order by " + kNameSort + " desc ");
  EXPECT_EQ(x.MiddleSelect, "*");
  EXPECT_EQ(db.paramDocCalls, 1);
  EXPECT_TRUE(s.params.contains("__f1"));

  FakeV1Lookups none;
  auto fallback = BuildStatement(Golden(), none, R"({"dynamicFilling":"t"})");
  // Without descriptions the outer select falls back to what the column loop collected, with the
  // id in front.
  EXPECT_EQ(fallback.statement->ctx.OuterSelect, " id, \"Наименование\", " + kSum);
}

TEST(V1Statement, TableLevelDynamicColumns) {
  FakeV1Lookups db;
  auto b = BuildStatement(Golden(), db);
  // The names arrive already quoted. One matches a configured column and one is new, since the two
  // are treated differently.
  ApplyTableDynamicColumns(b.build.q, {"\"Сумма\"", "\"Д1\""});
  const auto& q = b.build.q;
  // The list starts with the id, which the caller does not pass but which each row needs.
  EXPECT_EQ(q.dynamicList, (std::vector<std::string>{"id", "\"Сумма\"", "\"Д1\""}));
  // A column with a total is replaced by its sum expression, so it keeps its total; an unknown one
  // stays a plain name. The configured name column is gone, as the dynamic list replaces the
  // names.
  EXPECT_EQ(q.names, (std::vector<std::string>{kSum, "\"Д1\""}));
  EXPECT_EQ(q.treeSelect.at(1), "pglobal.jsonb_merge(\"Д1\", jsonb_build_object('class', case when selection then "
                                "'tarv-bg-filtered' end, 'found', selection)) as \"Д1\"");
  EXPECT_TRUE(q.nonEditable);
  // Dynamic columns have no id in the configuration, so they are numbered from 1 in the order
  // given: the first becomes dynamic1 with IdPrmt 1. A type of 0 is read as text. q is a
  // reference, so it already shows the change.
  ApplyDynamicConfigRows(b.build, {{"Д1", 14993, true}, {"Д2", 0, false}}, [](int64_t) { return common::StateParam{}; });
  EXPECT_EQ(q.KeyToId().at("Д1"), "dynamic1");
  EXPECT_EQ(q.Config("Д2")->Type, kTypeText);
  EXPECT_EQ(q.Config("Д1")->IdPrmt, 1);
}

TEST(V1Loop, PerColumnDynamicFillingAddsItsColumns) {
  FakeV1Lookups db;
  // The fill text leads to pairs of id and caption; each pair becomes a column.
  db.dynamicFill["колонки"] = {{"7", "Январь"}, {"8", "Февраль"}};
  auto rows = Golden();
  rows.push_back(Column("5005", "Месяцы", "sum2", kTypeNumber, R"({"dynamicFillingColumns":"колонки","sumcolumn":true})",
                        "5"));
  // The flag that normally takes a column out of the outer select, set here to show that it does
  // not reach the columns made from it.
  rows.back().pVisible = true;
  auto b = BuildStatement(rows, db);
  const auto& q = b.build.q;
  // The id joins the configured column and the fill row, so two dynamic columns cannot collide
  // even if their fill ids agree.
  EXPECT_EQ(q.KeyToId().at("Январь"), "5005_7");
  // The configuration can be found by the full id, by the bare fill id and by the caption.
  EXPECT_TRUE(q.configs.contains("5005_8") && q.configs.contains("8") && q.configs.contains("Февраль"));
  EXPECT_EQ(q.Config("Февраль")->Caption, "Февраль");
  // Both months read the same source column, sum2; they differ in name only.
  EXPECT_NE(q.innerSelect.find("\n,jsonb_build_object('value', orc.sum2) as \"Январь\""), std::string::npos);
  // The name, the sum and two months: the configured column itself is replaced by the ones it
  // produced.
  EXPECT_EQ(q.outer.size(), 4u) << "the outer flag does not drop dynamic columns";
  EXPECT_EQ(q.outer.back().rfind("pglobal.jsonb_merge(\"Февраль\",jsonb_build_object('sumcolumn', ", 0), 0u);
  // Dynamic columns are searched by value alone, without the filter member that normal columns may
  // use.
  EXPECT_EQ(q.search.back(), "\"Февраль\"->>'value'");
  db.dynamicFill.clear();
  V1Build failing;
  common::Table t;
  // When the fill text yields nothing, the loop reports an error rather than returning a table
  // that quietly lacks these columns.
  EXPECT_FALSE(RunColumnLoop(rows, failing, t, db));
}

TEST(V1Loop, LateralJoinsOfQueryTables) {
  FakeV1Lookups db;
  db.texts["цены"] = "select 1 price";
  // Three entries, one of them usable: x has a join that is not lateral, and the query text of y
  // is not known to the fake. Both are skipped without failing the build.
  auto b = BuildStatement(
      Golden("{}", R"({"queryTable":{"pr":{"join":"left join lateral","query":"цены"},)"
                   R"("x":{"join":"left join","query":"цены"},"y":{"join":"left join lateral","query":"нет"}}})"),
      db);
  EXPECT_EQ(b.build.q.joins, (std::map<std::string, std::string>{
                                 {"pr", "left join lateral (select * from (select 1 price) d ) pr on true"}}));
  // The join stands between the source table and the where clause, so the column expressions can
  // use its alias pr.
  EXPECT_NE(Sql(b).find(" from object_relation_count orc \n\nleft join lateral (select * from (select 1 price) d ) pr "
                        "on true\n where"),
            std::string::npos);
}

TEST(V1Loop, KeysWithDoubleQuotesAreDoubledOnce) {
  FakeV1Lookups db;
  // Here the caption comes from a query, so it may hold characters that a configured one would
  // not.
  db.captions["select 1"] = "Имя \"А\"";
  auto b = BuildStatement({Column("5001", "Наименование", "discription", kTypeText, R"({"columnName":"select 1"})")},
                          db);
  // The key is stored with its quotes already doubled, ready to stand between double quotes as an
  // SQL name. Code that uses it must not escape it again, or the name in the select would no
  // longer match the one in the outer layers.
  EXPECT_TRUE(b.build.q.configs.contains("Имя \"\"А\"\""));
  EXPECT_NE(b.build.q.innerSelect.find("as \"Имя \"\"А\"\"\""), std::string::npos);
}

}  // namespace
}  // namespace tarvik::doc
