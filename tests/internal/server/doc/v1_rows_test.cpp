// Engine v1's fields and rows over a result held in memory, with faked rights: field captions,
// totals, menus and hidden columns, the page window with row spans, group totals, and the cells
// with their rights, menus, decorations, styles and special types.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/common/type_codes.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_rows.h"
#include "pkg/global/json.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

namespace json = boost::json;
using tarvik::testing::BuildStatement;
using tarvik::testing::Column;
using tarvik::testing::FakeV1Lookups;

// What one conversion leaves behind. Convert copies the status out without checking it, so a test
// that relies on a clean run has to check it itself, as CellOf does.
struct Converted {
  common::Table table;
  // Holds positions in the result's name list, counted from 0 with the id first, next to the
  // header ids in column order.
  V1Fields fields;
  std::vector<json::object> rows;
  global::Status status;
};

// One row: the id and a cell text per column.
dbpg::Row Cells(std::vector<dbpg::Cell> cells) { return dbpg::Row{std::move(cells)}; }

// Runs the steps in the order they depend on each other: the statement build parses the column
// configurations, BuildFields matches them to the result's names, StartPage settles the page from
// the row count, and ConvertRows needs all three. Names and cells are paired by position, so each
// row must list its cells in the order of names.
Converted Convert(const std::vector<ColumnRow>& columns, FakeV1Lookups& db, std::vector<std::string> names,
                  std::vector<dbpg::Row> rows, common::Table request = {}, bool all = false, bool execution = false) {
  // The request's table goes in here and comes back as built.table, so its page, filters and
  // hidden fields survive into the later steps.
  auto built = BuildStatement(columns, db, "{}", std::move(request));
  // Set after the statement is built, so the flag reaches the fields and the rows but has no part
  // in the SQL text.
  built.build.ids.obj.execution = execution;
  Converted out;
  out.table = std::move(built.table);
  auto result = ResultOf(std::move(names), std::move(rows));
  out.fields = BuildFields(*result, built.build, out.table, db);
  // Must run before ConvertRows, which reads the current page: a page past the end has to be reset
  // before rows are picked.
  StartPage(out.table, result->Count());
  out.status = ConvertRows(*result, out.fields, built.build, all, out.table, db);
  for (size_t i = 0; i < out.table.Rows.size(); ++i) out.rows.push_back(out.table.Rows.Row(i));
  return out;
}

// Members come out in name order at each level, so the expected texts below are written in that
// order whatever order the input had. A JSON string that is itself a value, like value_id in the
// tree link case, keeps its own order.
std::string J(const json::value& v) { return global::ToJson(v).value(); }

// Row 0 describes the table itself and yields no field, so cell c1 belongs to 5001 and c2 to 5002.
// Tests that need another configuration change a copy.
const std::vector<ColumnRow> kGolden = {Column("20000100", "Таблица", "", 0, "{}", "0"),
                                        Column("5001", "Наименование", "discription", common::kTypeText),
                                        Column("5002", "Сумма", "sum1", common::kTypeNumber, R"({"sumcolumn":true})")};

TEST(V1Fields, CaptionsTotalsMenusAndHiddenColumns) {
  FakeV1Lookups db;
  // Only pkg.yes is answered. The check of m2, pkg.no, gets no true answer, and its menu item is
  // dropped.
  db.checkAnswers["pkg.yes"] = true;
  auto columns = kGolden;
  // A number column with awkward settings: markup and a double space in the caption, a date format
  // that must stay untouched, and menu items without a check, with a failing one and with a
  // passing one.
  columns.push_back(Column("5003", "Итог[BR]сумма  [bs]x", "sum2", common::kTypeNumber,
                           R"({"nonVisibleByDefault":true,"format":"dd.mm.yyyy","blocksort":true,"colMenu":[)"
                           R"({"id":"m1","title":"Первый"},{"id":"m2","title":"Нет","check":"pkg.no"},)"
                           R"({"id":"m3","title":"Да","check":"pkg.yes","dontCheckReadOnly":true}]})"));
  columns.push_back(Column("5004", "Дата", "d1", common::kTypeDate, R"({"format":"dd.mm.yyyy hh24:mi"})"));
  // The helper columns come after the captions. Counting from 0 with id, this puts id_ at 5,
  // rowspan_5001 at 6 and rowspan_count_5001 at 7, the positions expected below.
  const std::vector<std::string> names = {"id", "Наименование", "Сумма", "Итог[BR]сумма  [bs]x", "Дата", "id_",
                                          "rowspan_5001", "rowspan_count_5001", "lev"};
  // The total arrives inside the cell as sumcolumn, once as the formatted text "1 234,50" and once
  // as the number 7; both must end up in a label.
  auto c = Convert(columns, db, names,
                   {Cells({int64_t(1), R"({"value":"a"})", R"({"value":2,"sumcolumn":"1 234,50"})",
                           R"({"value":1,"sumcolumn":7})", R"({"value":"01.02.2024"})", "{a}", int64_t(1), int64_t(1),
                           int64_t(0)})});
  const auto& f = c.table.Fields;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].Key, "c1");
  EXPECT_EQ(f[0].Label, "Наименование");
  // The label is the caption, the marker [br]∑[bs] and the total. Number filters get this whole
  // label back as their key, so the marker is a contract with the filter code.
  EXPECT_EQ(f[1].Label, "Сумма[br]∑[bs]1 234,50");
  EXPECT_EQ(f[1].Caption, "Сумма");
  EXPECT_EQ(f[1].Type, "number");
  // The plain caption loses its markup: [BR] vanishes without a space, while the two spaces and
  // the [bs] shrink to one space. The label keeps the text as configured.
  EXPECT_EQ(f[2].Caption, "Итогсумма x");
  EXPECT_EQ(f[2].Label, "Итог[BR]сумма  [bs]x[br]∑[bs]7");
  EXPECT_FALSE(f[2].Visible);
  EXPECT_FALSE(f[2].Sortable);
  EXPECT_EQ(f[2].Format, "dd.mm.yyyy") << "not a date column";
  ASSERT_EQ(f[2].ColMenu.size(), 2u);
  EXPECT_EQ(f[2].ColMenu[0].Id, "m1");
  EXPECT_EQ(f[2].ColMenu[1].Id, "m3");
  EXPECT_TRUE(f[2].ColMenu[1].DontCheckReadOnly);
  // The database's date pattern is rewritten for the client: the month becomes MM, hh24 becomes HH
  // and the minutes mm. This happens for date columns, unlike 5003 above.
  EXPECT_EQ(f[3].Format, "DD.MM.YYYY HH:mm");
  EXPECT_EQ(c.fields.headerIds, (std::vector<std::string>{"5001", "5002", "5003", "5004"}));
  // The request named no hidden fields, so the list is filled from the columns marked
  // nonVisibleByDefault.
  ASSERT_TRUE(c.table.HiddenFields);
  EXPECT_EQ(*c.table.HiddenFields, (std::vector<std::string>{"5003"}));
  // The span maps are keyed by the column id cut from the helper column's name, not by the whole
  // name.
  EXPECT_EQ(c.fields.rowSpanIndex.at("5001"), 6u);
  EXPECT_EQ(c.fields.rowSpanCountIndex.at("5001"), 7u);
  EXPECT_EQ(c.fields.idColumnIndex.at("id_"), 5u);
  // Two questions for three menu items: m1 has no check and is shown without asking the database.
  EXPECT_EQ(db.checks.size(), 2u);
  EXPECT_NE(db.checks[0].find("select pkg.no(jsonparamsave_build(idobj=>:idObj::text, idprmt=>:idPrmt::int8"),
            std::string::npos);

  // An empty list differs from a missing one. It means the user has unhidden everything, so 5003
  // must not be put back by default.
  common::Table kept;
  kept.HiddenFields = std::vector<std::string>{};
  auto k = Convert(columns, db, names, {}, kept);
  EXPECT_TRUE(k.table.HiddenFields && k.table.HiddenFields->empty()) << "a request's [] stays";
  EXPECT_EQ(k.table.Fields[1].Label, "Сумма") << "no rows, no totals";
  // Without rows the store stays an empty text, not "[]"; the brackets are added when the table is
  // written out, as the end of PageArithmetic shows.
  EXPECT_EQ(k.table.Rows.Json(), "");
}

// 6 rows whose first column spans rows 0-2, 3-4 and 5.
std::vector<dbpg::Row> SpannedRows() {
  // pos counts from 1 within a span and count is the span's length, repeated on each of its rows.
  // Row 3, for example, is the first of two.
  const int64_t pos[] = {1, 2, 3, 1, 2, 1}, count[] = {3, 3, 3, 2, 2, 1};
  std::vector<dbpg::Row> rows;
  for (int i = 0; i < 6; ++i)
    rows.push_back(Cells({int64_t(i), R"({"value":"r)" + std::to_string(i) + R"("})", R"({"value":1})", "{x}", pos[i],
                          count[i]}));
  return rows;
}
// Has to match the cell order in SpannedRows: two value cells, then id_, then the position and the
// length of the span.
const std::vector<std::string> kSpanNames = {"id", "Наименование", "Сумма", "id_", "rowspan_5001", "rowspan_count_5001"};

// The ids are integers here, so they serialise without quotes and compare as "0", "1" and so on.
std::vector<std::string> Ids(const Converted& c) {
  std::vector<std::string> out;
  for (const auto& r : c.rows) out.push_back(J(r.at("id").at("value")));
  return out;
}

// With two rows a page, page 1 would hold rows 0-1 but is extended to row 2, where the first span
// ends. Page 2 would start at row 2, which page 1 already showed, so it starts at row 3 and takes
// row 4 along. Page 3 is left with row 5. No span is cut and no row appears twice.
TEST(V1Rows, PagesCompleteTheirSpans) {
  struct Case {
    int64_t page;
    std::vector<std::string> ids;
  } cases[] = {{1, {"0", "1", "2"}}, {2, {"3", "4"}}, {3, {"5"}}};
  for (const auto& c : cases) {
    FakeV1Lookups db;
    common::Table t;
    t.CurrentPage = c.page;
    t.PerPage = 2;
    auto r = Convert(kGolden, db, kSpanNames, SpannedRows(), t);
    EXPECT_EQ(Ids(r), c.ids) << c.page;
    // The total still counts all rows of the result, not those of the page.
    EXPECT_EQ(r.table.TotalRows, 6);
    // The first row of each page opens a span, so it carries the full length: 3, 2 and 1. A span
    // of one row is written out too.
    EXPECT_EQ(r.rows.front().at("c1").at("rowspan"), int64_t(c.page == 1 ? 3 : c.page == 2 ? 2 : 1)) << c.page;
  }
  FakeV1Lookups db;
  common::Table t;
  t.CurrentPage = 1;
  t.PerPage = 2;
  auto r = Convert(kGolden, db, kSpanNames, SpannedRows(), t);
  EXPECT_FALSE(r.rows[1].contains("c1")) << "a cell under a span is left out";
  EXPECT_TRUE(r.rows[1].contains("c2"));
}

// Thirty rows without span columns, so only page numbers decide. A page past the end goes back to
// page 1, while a page or page size of 0 gives no rows and leaves the page number alone. With all
// set, page and size are ignored. The value 4611686018427387904 is 2 to the power of 62, so
// multiplying it by 10 does not fit in 64 bits; the range check has to cope with that instead of
// computing a wrapped offset.
TEST(V1Rows, PageArithmetic) {
  std::vector<dbpg::Row> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(Cells({int64_t(i), R"({"value":"x"})", R"({"value":1})", "{x}"}));
  const std::vector<std::string> names = {"id", "Наименование", "Сумма", "id_"};
  struct Case {
    const char* what;
    int64_t page, per;
    bool all;
    size_t rows;
    // Id of the first row on the page; empty when the case expects no rows, and then it is not
    // compared.
    std::string first;
    int64_t pageAfter;
  } cases[] = {
      {"page past the end", 5, 10, false, 10, "0", 1},
      {"second page", 2, 10, false, 10, "10", 2},
      {"no rows per page", 2, 0, false, 0, "", 2},
      {"page 0", 0, 10, false, 0, "", 0},
      {"all", 3, 10, true, 30, "0", 3},
      {"a page that overflows", 4611686018427387904, 10, false, 10, "0", 1},
      {"the largest page", INT64_MAX, INT64_MAX, false, 30, "0", 1},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    common::Table t;
    t.CurrentPage = c.page;
    t.PerPage = c.per;
    auto r = Convert(kGolden, db, names, thirty, t, c.all);
    EXPECT_EQ(r.rows.size(), c.rows) << c.what;
    // The total stays 30 even where the page shows nothing, since it comes from the whole result.
    EXPECT_EQ(r.table.TotalRows, 30) << c.what;
    EXPECT_EQ(r.table.CurrentPage, c.pageAfter) << c.what;
    if (!c.first.empty() && !r.rows.empty()) {
      EXPECT_EQ(J(r.rows[0].at("id").at("value")), c.first) << c.what;
    }
  }
  // With no rows at all, page 3 is past the end as well, so the answer names page 1.
  FakeV1Lookups db;
  common::Table t;
  t.CurrentPage = 3;
  t.PerPage = 10;
  auto empty = Convert(kGolden, db, names, {}, t);
  EXPECT_EQ(empty.table.CurrentPage, 1);
  EXPECT_EQ(empty.table.TotalRows, 0);
  std::string answer;
  // The client expects a list even when it is empty, so the empty row store has to be written as
  // [].
  ASSERT_TRUE(common::AppendTable(answer, empty.table));
  EXPECT_NE(answer.find("\"items\":[]"), std::string::npos);
}

TEST(V1Rows, SkipRowSpanOneAndGroupedTotals) {
  FakeV1Lookups db;
  auto columns = kGolden;
  // The switch sits in the table's own row, not in the spanned column.
  columns[0].config = R"({"skiprowspanone":true})";
  common::Table t;
  t.CurrentPage = 1;
  t.PerPage = 10;
  auto r = Convert(columns, db, kSpanNames, SpannedRows(), t);
  // Row 5 is a span of length 1 and drops out; rows 0-4 belong to spans of 3 and 2 and stay.
  EXPECT_EQ(Ids(r), (std::vector<std::string>{"0", "1", "2", "3", "4"})) << "the single-row span is skipped";

  // Group rows: GR1 ids; the span column of 5001 holds 1 on the first group row.
  std::vector<dbpg::Row> grouped = {
      Cells({"GR1#1#2", R"({"value":"a"})", R"({"value":3})", "{x}", int64_t(1), int64_t(3)}),
      Cells({"1#GR1#1#2", R"({"value":"a"})", R"({"value":1})", "{x}", int64_t(2), int64_t(3)}),
      Cells({"2#GR1#1#2", R"({"value":"a"})", R"({"value":2})", "{x}", int64_t(3), int64_t(3)}),
      Cells({"GR1#3", R"({"value":"b"})", R"({"value":4})", "{x}", int64_t(1), int64_t(1)}),
      Cells({"3#GR1#3", R"({"value":"b"})", R"({"value":4})", "{x}", int64_t(1), int64_t(1)}),
  };
  // Ids tell the rows apart: "GR1#1#2" is the group row over members 1 and 2, and "1#GR1#1#2" is
  // member 1 of it. The two ids starting with GR1 make two groups. Of the five rows, four count:
  // the group row with span count 3 is left out, while the one with span count 1 counts.
  auto g = Convert(kGolden, db, kSpanNames, grouped, t);
  EXPECT_EQ(g.table.TotalGroups, 2);
  EXPECT_EQ(g.table.TotalRows, 4) << "the group row of three members is no table row";
  const std::vector<std::string> noSpans = {"id", "Наименование", "Сумма", "id_"};
  // Cuts off the two span cells so that the rows fit the shorter name list. The earlier conversion
  // worked on its own copy.
  for (auto& row : grouped) row.Vl.resize(4);
  auto n = Convert(kGolden, db, noSpans, grouped, t);
  // Only members 1, 2 and 3 are left in the count, because a group row needs a span count of 1 to
  // be counted.
  EXPECT_EQ(n.table.TotalRows, 3) << "without a span-count column no group row counts";
}

// Keeps id, caption and source column fixed, so a case varies only by configuration and type.
ColumnRow Configured(const std::string& config, int64_t type = common::kTypeText) {
  return Column("5001", "Наименование", "discription", type, config);
}

// The cell of column 5001 for one row with the cell text, and what was asked.
json::object CellOf(const std::string& config, const std::string& text, FakeV1Lookups& db, bool execution = false,
                    int64_t type = common::kTypeText, std::vector<std::string> extraNames = {},
                    std::vector<dbpg::Cell> extraCells = {}) {
  std::vector<ColumnRow> columns = {Column("20000100", "Таблица", "", 0, "{}", "0"), Configured(config, type)};
  std::vector<std::string> names = {"id", "Наименование"};
  // An empty text stands for SQL NULL, not for an empty string; the case "composite NULL" depends
  // on it.
  std::vector<dbpg::Cell> cells = {int64_t(7), text.empty() ? dbpg::Cell{} : dbpg::Cell(text)};
  for (auto& n : extraNames) names.push_back(n);
  for (auto& c : extraCells) cells.push_back(c);
  common::Table t;
  // Page and size must be set, because page 0 or a size of 0 would give no rows and so no cell.
  t.CurrentPage = 1;
  t.PerPage = 10;
  auto r = Convert(columns, db, names, {Cells(cells)}, t, false, execution);
  EXPECT_TRUE(r.status);
  // Column 5001 is the first after the table's row, hence c1. An empty object means that no row
  // was converted, which no expected text matches.
  return r.rows.empty() ? json::object{} : r.rows[0].at("c1").as_object();
}

// Checks the outcome and also how often the Edit right is asked, since each question may cost a
// call for each cell. A column that is read-only for other reasons asks nothing; an execution
// document that may edit a read-only column asks twice. An invisible cell loses its value and gets
// the type text, so nothing of the content reaches the client.
TEST(V1Cells, RightsOfACell) {
  struct Case {
    const char* what;
    std::string config;
    bool execution;
    // Only the answers a case changes; rights not listed get the fake's default.
    std::map<CellRight, bool> rights;
    std::string want;
    size_t editQuestions;
  } cases[] = {
      {"plain editable", "{}", false, {}, R"({"readonly":false,"value":"a"})", 1},
      {"predefined object not editable", "{}", false, {{CellRight::EditPredefined, false}},
       R"({"readonly":true,"value":"a"})", 0},
      {"read-only column, not execution", R"({"readonly":true})", false, {}, R"({"readonly":true,"value":"a"})", 0},
      {"execution document edits a read-only column", R"({"readonly":true,"executionEdit":[],"edit":[]})", true, {},
       R"({"readonly":false,"value":"a"})", 2},
      {"execution right denied", R"({"readonly":true,"executionEdit":[]})", true,
       {{CellRight::ExecutionEdit, false}}, R"({"readonly":true,"value":"a"})", 0},
      {"edit denied", "{}", false, {{CellRight::Edit, false}}, R"({"readonly":true,"value":"a"})", 1},
      {"invisible cell", R"({"visibleCell":[]})", false, {{CellRight::Visible, false}},
       R"({"readonly":true,"type":"text","value":""})", 0},
  };
  for (const auto& c : cases) {
    // A new fake for each case, because it collects the questions and old ones would spoil the
    // count.
    FakeV1Lookups db;
    db.rights = c.rights;
    EXPECT_EQ(J(CellOf(c.config, R"({"value":"a"})", db, c.execution)), c.want) << c.what;
    size_t edits = 0;
    for (const auto& a : db.asked) edits += a.right == CellRight::Edit ? 1 : 0;
    EXPECT_EQ(edits, c.editQuestions) << c.what;
  }
}

// What a cell takes from the column's configuration and what from its own JSON. A menu in the cell
// replaces the column's. A background class is used instead of the colour, and a background or
// decoration that does not apply still writes null. Of several decorations, the first condition
// that holds gives the class: with c1 unanswered and c2 true the result is k2. Text that is no
// JSON object becomes the value itself.
TEST(V1Cells, MenusValuesAndDecorations) {
  struct Case {
    const char* what;
    std::string config, text;
    // Answers by condition; a condition not listed does not hold.
    std::map<std::string, bool> decorations;
    std::map<CellRight, bool> rights;
    std::string want;
  } cases[] = {
      {"menu view false dropped", R"({"menu":[{"id":"m1","title":"A"},{"id":"m2","title":"B","view":"pkg.no"}]})",
       R"({"value":"a"})", {}, {}, R"({"menu":[{"id":"m1","title":"A"}],"readonly":false,"value":"a"})"},
      {"the cell's own menu", R"({"menu":[{"id":"m1","title":"A"}]})", R"({"value":"a","menu":[{"id":"x"}]})", {}, {},
       R"({"menu":[{"id":"x"}],"readonly":false,"value":"a"})"},
      {"valueEdit of an editable cell", "{}", R"({"value":"a","valueEdit":"b"})", {}, {},
       R"({"readonly":false,"value":"b"})"},
      {"background class", R"({"backgroundedit":{"proc":"p","color":"red","class":"k"}})", R"({"value":"a"})", {},
       {{CellRight::Background, true}}, R"({"class":"k","readonly":false,"value":"a"})"},
      {"background colour", R"({"backgroundedit":{"proc":"p","color":"red"}})", R"({"value":"a"})", {},
       {{CellRight::Background, true}}, R"({"readonly":false,"style":{"background":"red"},"value":"a"})"},
      {"background not picked", R"({"backgroundedit":{"proc":"p","color":"red"}})", R"({"value":"a"})", {}, {},
       R"({"readonly":false,"style":{"background":null},"value":"a"})"},
      {"second decoration", R"({"decoration":[{"condition":"c1","class":"k1"},{"condition":"c2","class":"k2"}]})",
       R"({"value":"a"})", {{"c2", true}}, {}, R"({"class":"k2","readonly":false,"value":"a"})"},
      {"no decoration", R"({"decoration":[{"condition":"c1","class":"k1"},{"condition":"c2","class":"k2"}]})",
       R"({"value":"a"})", {}, {}, R"({"class":null,"readonly":false,"value":"a"})"},
      {"struck through", R"({"text_decoration_line_through":[]})", R"({"value":"a"})", {}, {},
       R"({"readonly":false,"style":{"text-decoration":"line-through"},"value":"a"})"},
      {"decoded members", "{}",
       R"({"value":"a","id":5,"value_id":"v","IsAccessClass":true,"found":true,"tooltip":"t","type":"link","hidden2":true,"readonly":"x","color":"blue","text-decoration":"underline"})",
       {}, {},
       R"({"access":true,"found":true,"hidden2":true,"readonly":false,"style":{"color":"blue","text-decoration":"underline"},"tooltip":"t","type":"link","value":"a","value_id":"v"})"},
      {"flags of the column", R"({"confirmBox":{},"notRemovable":true,"notReselectable":true,"hideMeter":true,"rows":2,"maxrows":5,"maska":"99","multiple":true,"showCalc":true,"queryselect":"q"})",
       R"({"value":"a"})", {}, {},
       R"({"confirmable":true,"fillable":true,"hideMeter":true,"maska":"99","maxrows":5,"multiple":true,"notRemovable":true,"notReselectable":true,"readonly":false,"rows":2,"showCalc":true,"value":"a"})"},
      {"info decoding without the right", R"({"infodecoding":"x","infodecodingaccesskdo":true})", R"({"value":"a"})",
       {}, {}, R"({"access":false,"readonly":true,"type":"text","value":"a"})"},
      {"no JSON object", "{}", "plain", {}, {}, R"({"readonly":false,"value":"plain"})"},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    db.decorations = c.decorations;
    db.rights = c.rights;
    // This case is picked by its text, so renaming it in the list above without changing this line
    // would leave the edit state on and break its expectation.
    if (std::string(c.what) == "info decoding without the right") db.state.Edit = false;
    EXPECT_EQ(J(CellOf(c.config, c.text, db)), c.want) << c.what;
  }
}

TEST(V1Cells, SpecialTypes) {
  struct Case {
    const char* what;
    std::string config, text;
    int64_t type;
    std::string want;
  } cases[] = {
      {"objects as text", "{}", R"({"value":"1/|\\A/||\\2/|\\B"})", common::kTypeObjects,
       R"({"readonly":false,"value":[{"id":"1","label":"A"},{"id":"2","label":"B"}]})"},
      {"objects as a list", "{}", R"({"value":[{"id":"1","label":"A"},5,{"id":2}]})", common::kTypeTableRows,
       R"({"readonly":false,"value":[{"id":"1","label":"A"},{"id":"","label":""}]})"},
      {"objects missing", "{}", R"({})", common::kTypeParamList, R"({"readonly":false,"value":[]})"},
      {"composite link", R"({})", R"({"type":"link","value":"Док","value_id":"v1","readonly":true,"background":"#eee"})",
       common::kTypeComposite,
       R"({"access":false,"readonly":true,"style":{"background":"#eee"},"type":"link","value":"Док","value_id":"v1"})"},
      {"composite without a value", R"({})", R"({"type":"link","value_id":"v1","readonly":true})", common::kTypeComposite,
       R"({"access":false,"readonly":true,"type":"link","value":null,"value_id":"v1"})"},
      {"composite NULL", R"({})", "", common::kTypeComposite, R"({"readonly":false,"value":null})"},
      {"range type", R"({"typeDynamic":"range"})", R"({"type":"number","value":5})", common::kTypeText,
       R"({"readonly":true,"type":"number","value":5})"},
      {"tree link ref", "{}", R"({"value":"a","id":{"value":"7","parent":"1"}})", common::kTypeTreeLink,
       R"({"readonly":false,"ref":{"parent":"1","value":"7"},"value":"a","value_id":"{\"value\":\"7\",\"parent\":\"1\"}"})"},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    EXPECT_EQ(J(CellOf(c.config, c.text, db, false, c.type)), c.want) << c.what;
  }
}

// An icon needs an editable cell with an id and without a value. With hiddenisnull a cell lacking
// both is hidden, read-only or not; with buttonIsNoDocument it is the presence of an id that hides
// the button.
TEST(V1Cells, IconsAndHiddenButtons) {
  struct Case {
    const char* what;
    std::string config, text;
    std::map<CellRight, bool> rights;
    std::string want;
  } cases[] = {
      {"editable with an id", R"({"icon":"i"})", R"({"id":"d1"})", {},
       R"({"icon":"i","readonly":false,"value":null,"value_id":"d1"})"},
      {"hidden when its id is null", R"({"icon":"i","hiddenisnull":true})", R"({"value":null})", {},
       R"({"hidden":true,"readonly":false,"value":null})"},
      {"read-only with an id", R"({"icon":"i","readonly":true})", R"({"id":"d1"})", {},
       R"({"readonly":true,"value":null,"value_id":"d1"})"},
      {"read-only without a value or id", R"({"icon":"i","readonly":true,"hiddenisnull":true})", R"({"value":null})", {},
       R"({"hidden":true,"readonly":true,"value":null})"},
      {"no document buttons hide with an id", R"({"icon":"i","buttonIsNoDocument":true})", R"({"id":"d1"})", {},
       R"({"hidden":true,"readonly":false,"value":null,"value_id":"d1"})"},
      {"a value shows no icon", R"({"icon":"i"})", R"({"value":"x"})", {}, R"({"readonly":false,"value":"x"})"},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    db.rights = c.rights;
    EXPECT_EQ(J(CellOf(c.config, c.text, db)), c.want) << c.what;
  }
}

TEST(V1Cells, RowStylesCarryToTheFollowingCells) {
  FakeV1Lookups db;
  // The first column hands its style and its strike-through on to the cells after it, the second
  // has an extra style for level 1, and the third has no settings, so what shows up there was
  // carried over.
  std::vector<ColumnRow> columns = {
      Column("20000100", "Таблица", "", 0, "{}", "0"),
      Column("5001", "А", "discription", common::kTypeText,
             R"({"applyStyleToAll":true,"applyDecorationToAll":true,"text_decoration_line_through":[]})"),
      Column("5002", "Б", "discript2", common::kTypeText, R"({"stylelevel":{"1":{"color":"green"}}})"),
      Column("5003", "В", "discript3", common::kTypeText, "{}")};
  common::Table t;
  t.CurrentPage = 1;
  t.PerPage = 10;
  // The first row is at level 1 with a red first cell and a blue third one; the second row is at
  // level 0 and brings no colours.
  auto r = Convert(columns, db, {"id", "А", "Б", "В", "id_", "lev"},
                   {Cells({int64_t(1), R"({"value":"a","color":"red"})", R"({"value":"b"})",
                           R"({"value":"c","color":"blue"})", "{x}", int64_t(1)}),
                    Cells({int64_t(2), R"({"value":"a"})", R"({"value":"b"})", R"({"value":"c"})", "{x}", int64_t(0)})},
                   t);
  ASSERT_EQ(r.rows.size(), 2u);
  // Red and the strike-through come from the cell before. Level 1 adds its green as style2, apart
  // from the style, so neither overwrites the other.
  EXPECT_EQ(J(r.rows[0].at("c2")),
            R"({"readonly":false,"style":{"color":"red","text-decoration":"line-through"},"style2":{"color":"green"},"value":"b"})");
  // Styles merge property by property: blue replaces the carried red, but the strike-through
  // stays.
  EXPECT_EQ(J(r.rows[0].at("c3").at("style")), R"({"color":"blue","text-decoration":"line-through"})")
      << "the cell's own colour wins";
  // The strike-through is here again because it comes from the column's configuration and applies
  // to each row. The red came from the first row's cell and must not leak into this one.
  EXPECT_EQ(J(r.rows[1].at("c2")), R"({"readonly":false,"style":{"text-decoration":"line-through"},"value":"b"})")
      << "each row starts without a style; level 0 gets no style2";
}

}  // namespace
}  // namespace tarvik::doc
