// The service table's answer over a result held in memory, with the database's answers faked:
// fields and header, totals and groups, the page window over row spans, and the cells.

#include "internal/server/serv/table_answer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <map>

#include "internal/server/common/type_codes.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"

namespace tarvik::serv {
namespace {

namespace json = boost::json;

// Stands in for the database: each check looks its answer up in a map the test fills, using
// operator[], so an unscripted question inserts false rather than failing. Edit and Decoration
// also record what they were asked, which lets a test examine the contexts the code under test
// built.
class FakeAnswer : public AnswerLookups {
public:
  std::map<std::string, bool> menu;         // check to answer (unscripted: false)
  std::map<std::string, bool> edits;        // "<idrow>/<idcol>" to answer (unscripted: false)
  std::map<std::string, bool> decorations;  // condition to answer (unscripted: false)
  // Has to be a JSON array of header rows, since FillFields puts its own row of fields after them:
  // one row here gives a composition of two.
  std::string header = R"([[{"caption":"Группа"}]])";
  // Shared by Edit and Decoration in the order of their calls; MenuCheck leaves no trace here.
  std::vector<common::CellContext> asked;
  // Gets an entry from Decoration only, so once Edit has been called its indexes no longer match
  // those of asked: with one call of each, asked[1] belongs to postdata[0].
  std::vector<std::string> postdata;

  bool MenuCheck(std::string_view check, int64_t) override { return menu[std::string(check)]; }
  global::Expected<std::string> Header(std::string_view keys) override {
    headerKeys = keys;
    return header;
  }
  bool Edit(const common::CellContext& c) override {
    asked.push_back(c);
    // The row id and the numeric column id are joined by a slash, so row "r9" and column 21 are
    // scripted as "r9/21".
    return edits[c.idrow + "/" + std::to_string(c.idcol)];
  }
  bool Decoration(const common::CellContext& c, std::string_view condition, const json::object& post) override {
    asked.push_back(c);
    postdata.push_back(global::ToJson(post).value());
    return decorations[std::string(condition)];
  }
  // Keeps the keys of the latest Header call, as the JSON text they came in.
  std::string headerKeys;
};

// Comparisons through J are between texts, so the order of members counts; the expected strings in
// Cells list their keys alphabetically.
std::string J(const json::value& v) { return global::ToJson(v).value(); }

// The column step's maps for columns given as caption, key and configuration JSON.
struct Columns {
  ServQuery q;
  common::ConfigParam table;
  // The same ids are held as text and as numbers, because the contexts use both: idObj is expected
  // as "77" and idServ as 77.
  ServIds ids{"u1", "77", "900", "org", "", 77, 900};

  // Registers one column as the column step would leave it. The id becomes IdPrmt and is separate
  // from the key, so a test can give the key "9_2" to column 21. Without a "state" member the user
  // has no edit right.
  void Add(const std::string& caption, const std::string& key, int64_t id, const std::string& config,
           bool kdoEdit = true) {
    // "state" here: the user's rights on the column, which the column step reads of its own.
    auto o = json::parse(config).as_object();
    bool edit = false;
    if (auto* st = o.if_contains("state")) edit = st->as_object().at("edit").as_bool();
    // Taken out before decoding, because the right is set by hand on the decoded configuration
    // below.
    o.erase("state");
    auto c = global::DecodeJson<common::ConfigParam>(J(o)).value;
    c.State.Edit = edit;
    c.IdPrmt = id;
    c.StateKDO.Edit = kdoEdit;
    // Rights and id are assigned before the snapshot is taken, so that it carries them. One
    // snapshot then serves both maps, as a result column may be named by caption ("А") or by key
    // ("12").
    auto snap = q.Snapshot(c);
    q.captions[caption] = snap;
    q.byKey[key] = snap;
    q.captionKey[caption] = key;
  }
};

// The table as filled, its rows as objects that tests can index, and the outcome. After a failed
// FillFields the rows are empty, so tests assert the status before they look inside.
struct Answer {
  common::Table t;
  std::vector<json::object> rows;
  global::Status status;
};

// Runs the two steps in their required order: FillFields works out the columns and returns what
// FillRows needs to build the cells. Both write into the same table, which starts as the request
// and ends as the answer.
Answer Answered(Columns& cols, FakeAnswer& db, std::vector<std::string> names, std::vector<dbpg::Row> rows,
           common::Table t = {}, bool all = false) {
  Answer a;
  a.t = std::move(t);
  auto result = doc::ResultOf(std::move(names), std::move(rows));
  const AnswerInput in{*result, cols.q, cols.table, cols.ids};
  auto local = FillFields(in, a.t, db);
  if (!local) {
    a.status = local.error();
    return a;
  }
  a.status = FillRows(in, *local, all, a.t, db);
  for (size_t i = 0; i < a.t.Rows.size(); ++i) a.rows.push_back(a.t.Rows.Row(i));
  return a;
}

// Pages count from 1: page 2 with 10 rows a page begins at the eleventh row.
common::Table Page(int64_t page, int64_t per) {
  common::Table t;
  t.CurrentPage = page;
  t.PerPage = per;
  return t;
}

// Of the six result columns only the three registered ones become fields, numbered c1 to c3 in
// result order. The first row's cells also feed the fields: "sumcolumn" ends up in the label and
// "visible":false hides the column.
TEST(ServTableAnswer, FieldsHiddenColumnsMenusAndHeader) {
  Columns cols;
  cols.Add("Кол[br]во", "11", 11, R"({"type":14993,"expandDepth":"2","colMenu":[{"id":"m1","title":"Всегда"},)"
                                  R"({"id":"m2","title":"Нет","check":"pkg.no"},{"id":"m3","title":"Да","check":"pkg.yes"}]})");
  cols.Add("Скрыта", "12", 12, R"({"type":14976,"nonCollapsable":true})");
  cols.Add("Задумана", "13", 13, R"({"type":14976,"nonVisibleByDefault":true})");
  FakeAnswer db;
  // Three menu items cover the three outcomes: m1 has no check and stays, m2 asks pkg.no, which is
  // unscripted and so false, and m3 stays because of this answer.
  db.menu["pkg.yes"] = true;
  common::Table t = Page(1, 10);
  // The request names the column by its key "12"; after the run the filter is expected under the
  // caption "Скрыта".
  t.CustomFilter = common::TextMap{{"12", "abc"}};
  auto a = Answered(cols, db, {"id", "Кол[br]во", "Скрыта", "Задумана", "lev", "id_x"},
               {dbpg::Row{{std::string("r1"), std::string(R"({"value":1,"sumcolumn":100})"),
                           std::string(R"({"value":"a","visible":false})"), std::string("{}"), int64_t(0),
                           std::string("x")}}},
               t);
  ASSERT_TRUE(a.status);
  ASSERT_EQ(a.t.Fields.size(), 3u);
  const auto& f = a.t.Fields;
  EXPECT_EQ(f[0].Key, "c1");
  // The caption has its [br] turned into a space, while the label keeps the break and adds the
  // total 100 from the cell.
  EXPECT_EQ(f[0].Caption, "Кол во");
  EXPECT_EQ(f[0].Label, "Кол[br]во[br]∑[bs]100");
  EXPECT_EQ(f[0].IdPrmt, "11");
  EXPECT_EQ(f[0].ExpandDepth, 2);
  EXPECT_TRUE(f[0].Collapsable);
  EXPECT_TRUE(f[0].Visible);
  ASSERT_EQ(f[0].ColMenu.size(), 2u);
  EXPECT_EQ(f[0].ColMenu[0].Id, "m1");
  EXPECT_EQ(f[0].ColMenu[1].Id, "m3");
  EXPECT_EQ(f[1].Key, "c2");
  EXPECT_FALSE(f[1].Collapsable);
  EXPECT_FALSE(f[1].Visible);
  EXPECT_FALSE(f[2].Visible);
  // Hidden columns are listed by key, not by c-number: "12" was hidden by its cell and "13" by
  // nonVisibleByDefault, although its cell is empty.
  EXPECT_EQ(a.t.HiddenFields, (std::vector<std::string>{"12", "13"}));
  EXPECT_EQ(a.t.CustomFilter, (common::TextMap{{"Скрыта", "abc"}}));
  EXPECT_EQ(db.headerKeys, R"(["11","12","13"])");
  // The database's header rows, then the row of every field.
  std::string comp;
  ASSERT_TRUE(a.t.Composition.Write(comp));
  auto parsed = json::parse(comp).as_array();
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(J(parsed[0]), R"([{"caption":"Группа"}])");
  EXPECT_EQ(parsed[1].as_array().size(), 3u);
  // Row keys: the id and the built columns only.
  ASSERT_EQ(a.rows.size(), 1u);
  // Four members are the id plus c1, c2 and c3: hidden columns still get their cells, while lev
  // and id_x are left out.
  EXPECT_EQ(a.rows[0].size(), 4u);
  EXPECT_TRUE(a.rows[0].contains("id") && a.rows[0].contains("c3"));
}

TEST(ServTableAnswer, RequestHiddenFieldsStayAndNoRowsMeansVisible) {
  Columns cols;
  cols.Add("А", "11", 11, R"({"type":14976})");
  FakeAnswer db;
  common::Table t = Page(1, 10);
  // No column has the key "99", so its survival shows that the request's list is kept as sent and
  // not rebuilt from the fields.
  t.HiddenFields = std::vector<std::string>{"99"};
  auto a = Answered(cols, db, {"id", "А"}, {}, t);
  ASSERT_TRUE(a.status);
  EXPECT_TRUE(a.t.Fields[0].Visible);
  EXPECT_EQ(a.t.HiddenFields, (std::vector<std::string>{"99"}));
  EXPECT_EQ(a.t.TotalRows, 0);
  EXPECT_TRUE(a.rows.empty());
}

// Ids run from "1" to n as text, so the first id on a page tells where the window began.
std::vector<dbpg::Row> PlainRows(int n) {
  std::vector<dbpg::Row> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back(dbpg::Row{{std::to_string(i), std::string(R"({"value":)" + std::to_string(i) + "}")}});
  return rows;
}

// With 15 rows and 10 a page, page 2 holds rows 11 to 15. Page 3 lies past the end and falls back
// to page 1, page 0 gives no rows and stays 0, and the all flag returns all 15 rows while leaving
// the page number at 2.
TEST(ServTableAnswer, TotalsAndPage) {
  struct Case {
    int64_t page, per;
    bool all;
    int64_t wantPage;
    size_t wantItems;
    std::string first;
  } cases[] = {{3, 10, false, 1, 10, "1"}, {2, 10, false, 2, 5, "11"}, {0, 10, false, 0, 0, ""},
               {2, 4, true, 2, 15, "1"}};
  for (const auto& c : cases) {
    Columns cols;
    cols.Add("А", "11", 11, R"({"type":14993})");
    FakeAnswer db;
    auto a = Answered(cols, db, {"id", "А"}, PlainRows(15), Page(c.page, c.per), c.all);
    ASSERT_TRUE(a.status);
    EXPECT_EQ(a.t.TotalRows, 15);
    EXPECT_EQ(a.t.TotalGroups, 0);
    EXPECT_EQ(a.t.CurrentPage, c.wantPage);
    ASSERT_EQ(a.rows.size(), c.wantItems) << c.page;
    // Ids are text, so J yields them in quotes. The check is skipped for page 0, which has no
    // first row.
    if (!a.rows.empty()) EXPECT_EQ(J(a.rows[0].at("id").at("value")), "\"" + c.first + "\"");
  }
}

// Rows of a table filled by its own text: the column key as result name, its span columns.
std::vector<dbpg::Row> SpanRows(const std::vector<int64_t>& markers) {
  std::vector<dbpg::Row> rows;
  for (size_t i = 0; i < markers.size(); ++i) {
    // Marker 1 opens a group and any other marker continues it. Only the opening row carries the
    // group's size and followers carry 0: markers 1,2,1,1,2,2,1 give counts 2,0,1,3,0,0,1.
    int64_t count = 0;
    if (markers[i] == 1) {
      count = 1;
      while (i + count < markers.size() && markers[i + count] != 1) ++count;
    }
    rows.push_back(dbpg::Row{{std::to_string(i + 1), std::string(R"({"value":"v"})"), markers[i], count}});
  }
  return rows;
}

// A page of three rows closes at the first group end at or after its third row, so no group is
// split. In b the groups have 1, 1, 3 and 1 rows: page 1 reaches the limit inside the third group,
// runs on to row 5, and page 2 starts at row 6.
TEST(ServTableAnswer, PagesFollowTheFirstColumnsSpans) {
  const std::vector<int64_t> a = {1, 2, 1, 1, 2, 2, 1}, b = {1, 1, 1, 2, 2, 1};
  struct Case {
    std::vector<int64_t> markers;
    int64_t page;
    std::vector<std::string> ids;
  } cases[] = {{a, 1, {"1", "2", "3"}}, {a, 2, {"4", "5", "6"}}, {a, 3, {"7"}},
               {b, 1, {"1", "2", "3", "4", "5"}}, {b, 2, {"6"}}};
  for (const auto& c : cases) {
    Columns cols;
    cols.Add("Склад", "12", 12, R"({"type":14976})");
    FakeAnswer db;
    // Here the result column is named by its key, and the key also forms the names of its span
    // columns: rowspan_12 for the marker, rowspan_count_12 for the size.
    auto ans = Answered(cols, db, {"id", "12", "rowspan_12", "rowspan_count_12"}, SpanRows(c.markers), Page(c.page, 3));
    ASSERT_TRUE(ans.status);
    std::vector<std::string> ids;
    for (const auto& r : ans.rows) ids.emplace_back(r.at("id").at("value").as_string());
    EXPECT_EQ(ids, c.ids) << c.page;
  }
  // A follower row has no cell for the column; the group's first carries its size.
  Columns cols;
  cols.Add("Склад", "12", 12, R"({"type":14976})");
  FakeAnswer db;
  auto ans = Answered(cols, db, {"id", "12", "rowspan_12", "rowspan_count_12"}, SpanRows(a), Page(1, 3));
  ASSERT_EQ(ans.rows.size(), 3u);
  EXPECT_EQ(J(ans.rows[0].at("c1").at("rowspan")), "2");
  EXPECT_FALSE(ans.rows[1].contains("c1"));
  EXPECT_EQ(J(ans.rows[2].at("c1").at("rowspan")), "1");
  EXPECT_EQ(ans.rows[0].size(), 2u);  // no span columns among the keys
}

// All three level 1 rows count as groups, the follower included. With a count column present they
// count as rows too, so the total is 3 plus the two level 0 rows.
TEST(ServTableAnswer, LevelsCountGroups) {
  Columns cols;
  cols.Add("Склад", "12", 12, R"({"type":14976})");
  FakeAnswer db;
  // lev 0, 1 (opens its group), 2, 1 (opens), 1 (a follower of the count column), 0.
  std::vector<dbpg::Row> rows;
  const int64_t levs[] = {0, 1, 2, 1, 1, 0};
  const int64_t marks[] = {1, 1, 1, 1, 2, 1};
  for (int i = 0; i < 6; ++i)
    rows.push_back(dbpg::Row{{std::to_string(i + 1), std::string("{}"), levs[i], marks[i], int64_t(1)}});
  auto a = Answered(cols, db, {"id", "12", "lev", "rowspan_12", "rowspan_count_12"}, rows, Page(1, 10));
  ASSERT_TRUE(a.status);
  EXPECT_EQ(a.t.TotalGroups, 3);
  // Not counted: the level 2 row.
  EXPECT_EQ(a.t.TotalRows, 5);
}

// Without the span columns the two level 1 rows still count as groups but no longer as rows, which
// leaves the two level 0 rows as the total.
TEST(ServTableAnswer, LevelsWithoutACountColumnCountNoGroupRow) {
  Columns cols;
  cols.Add("Склад", "12", 12, R"({"type":14976})");
  FakeAnswer db;
  std::vector<dbpg::Row> rows;
  const int64_t levs[] = {1, 0, 0, 1, 2};
  for (int i = 0; i < 5; ++i) rows.push_back(dbpg::Row{{std::to_string(i + 1), std::string("{}"), levs[i]}});
  auto a = Answered(cols, db, {"id", "12", "lev"}, rows, Page(1, 10));
  EXPECT_EQ(a.t.TotalGroups, 2);
  EXPECT_EQ(a.t.TotalRows, 2);
}

// One cell of the column "К" (key "21", id 21) in row "r9".
json::object Cell(const std::string& config, const std::string& raw, FakeAnswer& db, const std::string& table = "{}",
                  bool kdoEdit = true, std::string key = "21") {
  Columns cols;
  // The table's own configuration matters to the cells: with dynamicFilling set, the edit check is
  // not asked.
  cols.table = global::DecodeJson<common::ConfigParam>(table).value;
  cols.Add("К", key, 21, config, kdoEdit);
  auto a = Answered(cols, db, {"id", "К"}, {dbpg::Row{{std::string("r9"), raw}}}, Page(1, 10));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns an
  // object. The empty object below then makes the caller's comparison fail instead of at()
  // throwing on a missing row.
  EXPECT_TRUE(a.status);
  if (a.rows.empty()) return {};
  return a.rows[0].at("c1").as_object();
}

TEST(ServTableAnswer, Cells) {
  struct Case {
    std::string name, config, raw, table;
    // A condition left out answers false. That is what gives the filled table case its meaning:
    // had the edit check been asked, the cell would have come out readonly. Decorations are tried
    // in list order, and when none holds the class is null unless the cell brings its own.
    std::map<std::string, bool> edits, decorations;
    std::string want;
    // Last and defaulted, so that only the kdo cases need to name it; false there yields access
    // false, with the type "text" where the cell has none.
    bool kdoEdit = true;
  } cases[] = {
      {"number by rights", R"({"type":14993,"edit":[],"state":{"edit":true}})", R"({"value":5,"color":"red"})", "{}",
       {{"r9/21", false}}, {}, R"({"readonly":true,"style":{"color":"red"},"value":5})"},
      {"number editable", R"({"type":14993,"edit":[],"state":{"edit":true}})", R"({"value":5})", "{}",
       {{"r9/21", true}}, {}, R"({"readonly":false,"value":5})"},
      {"no edit check in a filled table", R"({"type":14993,"edit":[],"state":{"edit":true}})", R"({"value":5})",
       R"({"dynamicFilling":"x"})", {}, {}, R"({"readonly":false,"value":5})"},
      {"objects text", R"({"type":1500028})", R"({"value":"a/|\\A/||\\b/|\\B"})", "{}", {}, {},
       R"({"readonly":true,"value":[{"id":"a","label":"A"},{"id":"b","label":"B"}]})"},
      {"objects list", R"({"type":1500028})", R"({"value":[{"id":"a","label":"A"},{"id":1}]})", "{}", {}, {},
       R"({"readonly":true,"value":[{"id":"a","label":"A"}]})"},
      {"objects of another form", R"({"type":1500028})", R"({"value":7})", "{}", {}, {},
       R"({"readonly":true,"value":[]})"},
      {"edit state false ignores the cell", R"({"type":14976})", R"({"value":"x","edit":true,"readonly":false})", "{}",
       {}, {}, R"({"readonly":true,"value":"x"})"},
      {"edit state true lets the cell decide", R"({"type":14976,"readonly":true,"state":{"edit":true}})",
       R"({"value":"x","readonly":false})", "{}", {}, {}, R"({"readonly":false,"value":"x"})"},
      {"second decoration", R"({"type":14976,"decoration":[{"condition":"d1","class":"k1"},{"condition":"d2","class":"k2"}]})",
       R"({"value":"x"})", "{}", {}, {{"d2", true}}, R"({"class":"k2","readonly":true,"value":"x"})"},
      {"no decoration holds", R"({"type":14976,"decoration":[{"condition":"d1","class":"k1"}]})", R"({"value":"x"})",
       "{}", {}, {}, R"({"class":null,"readonly":true,"value":"x"})"},
      {"own class wins", R"({"type":14976,"decoration":[{"condition":"d1","class":"k1"}]})",
       R"({"value":"x","class":"own"})", "{}", {}, {}, R"({"class":"own","readonly":true,"value":"x"})"},
      {"composite link", R"({"type":1500030})", R"({"type":"link","value":"L","value_id":"u1"})", "{}", {}, {},
       R"({"access":false,"readonly":false,"type":"link","value":"L","value_id":"u1"})"},
      {"composite link with access", R"({"type":1500030})",
       R"({"type":"link","value":"L","value_id":"u1","access":true})", "{}", {}, {},
       R"({"access":true,"readonly":false,"type":"link","value":"L","value_id":"u1"})"},
      {"kdo text, own type", R"({"type":14976,"infodecoding":"i","infodecodingaccesskdo":true})",
       R"({"value":"x","type":"link"})", "{}", {}, {}, R"({"access":false,"readonly":true,"type":"link","value":"x"})",
       false},
      {"kdo text", R"({"type":14976,"infodecoding":"i","infodecodingaccesskdo":true})", R"({"value":"x"})", "{}", {}, {},
       R"({"access":false,"readonly":true,"type":"text","value":"x"})", false},
      {"display", R"({"type":14976,"rows":3,"multiple":true,"icon":"ic"})",
       R"({"value":"x","id":5,"min":1,"tooltip":"t","preview":true,"hidden":true})", "{}", {}, {},
       R"({"hidden":true,"icon":"ic","min":"1","multiple":true,"preview":true,"readonly":true,"rows":3,"tooltip":"t","value":"x","value_id":"5"})"},
  };
  for (const auto& c : cases) {
    FakeAnswer db;
    db.edits = c.edits;
    db.decorations = c.decorations;
    EXPECT_EQ(J(Cell(c.config, c.raw, db, c.table, c.kdoEdit)), c.want) << c.name;
  }
}

// One editable column with one decoration leads to exactly two questions, the edit check first and
// the decoration second, so asked can be read by position.
TEST(ServTableAnswer, ChecksCarryTheRowAndItsCells) {
  FakeAnswer db;
  db.edits["r9/21"] = true;
  Cell(R"({"type":14976,"edit":[],"state":{"edit":true},"decoration":[{"condition":"d1","class":"k1"}]})",
       R"({"value":"x"})", db, "{}", true, "9_2");
  ASSERT_EQ(db.asked.size(), 2u);
  EXPECT_EQ(db.asked[0].idServ, 77);
  EXPECT_EQ(db.asked[0].idPrmt, 900);
  EXPECT_EQ(db.asked[0].idrow, "r9");
  // The column id is the 21 given to Add, not the 9 of the key "9_2"; the key's ending shows up as
  // rangeid 2 below.
  EXPECT_EQ(db.asked[0].idcol, 21);
  EXPECT_EQ(db.asked[0].userId, "u1");
  EXPECT_EQ(db.asked[1].idObj, "77");
  EXPECT_EQ(db.asked[1].rangeid, 2);
  // The row's cells are posted under the column's key, not under its caption or c1.
  EXPECT_EQ(db.postdata[0], R"({"9_2":{"value":"x"}})");
}

// An id cell that is itself a JSON object passes through unchanged and gains no "value"; plain
// text such as r2 is wrapped into one.
TEST(ServTableAnswer, IdCellOfAnObjectHasNoValue) {
  Columns cols;
  cols.Add("А", "11", 11, R"({"type":14976})");
  FakeAnswer db;
  auto a = Answered(cols, db, {"id", "А"}, {dbpg::Row{{std::string(R"({"type":"x"})"), std::string("{}")}},
                                       dbpg::Row{{std::string("r2"), std::string("{}")}}},
               Page(1, 10));
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(J(a.rows[0].at("id")), R"({"type":"x"})");
  EXPECT_EQ(J(a.rows[1].at("id")), R"({"value":"r2"})");
}

}  // namespace
}  // namespace tarvik::serv
