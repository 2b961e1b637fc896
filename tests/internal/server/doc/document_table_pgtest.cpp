// POST /documents/:idDoc/tables/:idTable through both route tables: the answer of an engine v1
// table (fields, header, page, mode, cells with their rights from the database), the pseudo
// tables, the refusals and failures, and requests side by side on a pool of two.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/engine_v1_kit.h"

namespace tarvik::testing {
namespace {

using K = EngineV1Kit;

// Each test opens a workspace, describes a table through the kit, posts to the table route and
// checks the JSON that comes back. SetUp creates the kit on the workspace's database and resets
// it; a test then declares columns, adds rows, scripts or breaks database functions, and posts
// last, because the answer depends on all of these. Column keys such as c1 and c2 follow the order
// of the columns in the answer. SetUp takes the pool size from a virtual method, so a derived
// fixture can run the same setup on fewer connections.
class DocumentTable : public WorkspaceTest {
protected:
  virtual int MaxConns() const { return 4; }
  void SetUp() override {
    OpenWorkspace("document_table", MaxConns());
    kit_ = std::make_unique<EngineV1Kit>(*db_);
    kit_->Reset();
  }

  // Gives the two-column table that most tests start from: text 5001 as c1 and number 5002 as c2.
  // The default sum config puts a total into the second label, so rows with 1 and 2 give a label
  // ending in 3.
  void Golden(const std::string& tableConfig = "{}", const std::string& nameConfig = "{}",
              const std::string& sumConfig = R"({"sumcolumn":true,"sumcolumnround":2})") {
    kit_->Table(tableConfig);
    kit_->Column(5001, "Наименование", "discription", 14976, nameConfig);
    kit_->Column(5002, "Сумма", "sum1", 14993, sumConfig);
  }
  // n rows named r01, r02, ... with sums 1, 2, ...
  std::vector<std::string> Rows(int n) {
    // The ids are returned in order of creation, so ids[0] belongs to r01.
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) {
      char name[16];  // room for any int
      // Padding to two digits keeps text order equal to number order: r02 sorts before r10, where
      // r2 would come after it.
      std::snprintf(name, sizeof name, "r%02d", i);
      // The name is wrapped in apostrophes because the kit is given values as SQL literals; the
      // number needs none.
      ids.push_back(kit_->Row({{"discription", std::string("'") + name + "'"}, {"sum1", std::to_string(i)}}));
    }
    return ids;
  }

  Reply Post(const std::string& table, const std::string& body = "{}", const std::string& version = "/api/v2",
             const std::string& doc = K::kDoc) {
    return As("POST", version + "/documents/" + doc + "/tables/" + table, body);
  }
  // The reference points into the reply, so the reply has to stay alive while the rows are in use.
  static const boost::json::array& Items(const Reply& r) { return r.Result().at("items").as_array(); }
  static std::vector<std::string> Column(const Reply& r, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : Items(r)) {
      const auto& cell = row.at(key).at("value");
      // Cells that are not strings are returned as their JSON text, so a number 2 compares as "2".
      out.push_back(cell.is_string() ? std::string(cell.as_string()) : Json(cell));
    }
    return out;
  }

  std::unique_ptr<EngineV1Kit> kit_;
};

TEST_F(DocumentTable, AnswerOfAnEngineV1Table) {
  Golden();
  Rows(2);
  db_->ScriptResult("pglobal.multi_level_header_4", R"([[{"caption":"Группа","colspan":2}]])");
  for (const std::string version : {"/api/v2", "/api/v3"}) {
    auto r = Post("20000100", R"({"currentPage":1,"perPage":10})", version);
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.Code(), 0) << r.raw;
    const auto& t = r.Result().as_object();
    // The whole text is compared, so the order of keys inside a field is part of the expected
    // answer, the same for both versions. The 3 in the second label is the sum of 1 and 2.
    EXPECT_EQ(Json(t.at("fields")),
              R"([{"key":"c1","caption":"Наименование","collapsable":true,"label":"Наименование","idprmt":"5001",)"
              R"("sortable":true,"type":"text","massChange":true,"visible":true},{"key":"c2","caption":"Сумма",)"
              R"("collapsable":true,"label":"Сумма[br]∑[bs]3","idprmt":"5002","sortable":true,"type":"number",)"
              R"("massChange":true,"visible":true}])")
        << version;
    // The request names no sort, so the first column orders the rows, descending: r02 comes before
    // r01.
    EXPECT_EQ(Column(r, "c1"), (std::vector<std::string>{"r02", "r01"}));
    EXPECT_EQ(t.at("totalRows"), 2);
    EXPECT_EQ(t.at("sortBy"), "5001");
    EXPECT_EQ(t.at("sortDesc"), true);
    EXPECT_EQ(t.at("versionTable"), 1);
    EXPECT_EQ(t.at("mode"), 0);
    EXPECT_TRUE(t.at("hiddenFields").is_null());
    const auto& composition = t.at("composition").as_array();
    // The header has the scripted row first and then a row made of the fields themselves.
    ASSERT_EQ(composition.size(), 2u);
    EXPECT_EQ(Json(composition[0]), R"([{"caption":"Группа","colspan":2}])");
    EXPECT_EQ(Json(composition[1]), Json(t.at("fields"))) << "the field row keeps the record order";
    EXPECT_EQ(Json(Items(r)[0].at("c2")), R"({"readonly":false,"value":2})");
    // Searching for the prefix from position 0 and expecting 0 is a starts-with test; the id
    // itself is generated and cannot be written down here.
    EXPECT_EQ(Json(Items(r)[0].at("id")).rfind(R"({"value":)", 0), 0u);
  }
  // The header function is given the column ids as strings, in column order, along with the table
  // id.
  EXPECT_EQ(LastArg("pglobal.multi_level_header_4", "jscolumn"), R"(["5001", "5002"])");
  EXPECT_EQ(LastArg("pglobal.multi_level_header_4", "idprmt"), "20000100");

  // Engine v1 empties the fields and rows a request carried and builds its header from the
  // configuration; the menus it appends to.
  auto carried = Post("20000100", R"({"currentPage":1,"perPage":10,"fields":[{"key":"c9"}],)"
                                  R"("items":[{"c9":{"value":"x"}}],"buttonAddMenu":[{"title":"Добавить"}],)"
                                  R"("rowMenu":[{"title":"Строка"}],"composition":[[{"caption":"Из запроса"}]]})");
  ASSERT_EQ(carried.Code(), 0) << carried.raw;
  const auto& t = carried.Result().as_object();
  EXPECT_EQ(t.at("fields").as_array().size(), 2u);
  EXPECT_EQ(Column(carried, "c1"), (std::vector<std::string>{"r02", "r01"}));
  EXPECT_EQ(Json(t.at("buttonAddMenu")), R"([{"title":"Добавить"}])");
  EXPECT_EQ(Json(t.at("rowMenu")), R"([{"title":"Строка"}])");
  EXPECT_EQ(Json(t.at("composition").at(0)), R"([{"caption":"Группа","colspan":2}])");
}

TEST_F(DocumentTable, RefusalsAndFailures) {
  Golden();
  auto wrongDoc = Post("20000100", "{}", "/api/v2", "xyz");
  EXPECT_EQ(wrongDoc.status, 422);
  EXPECT_EQ(Json(wrongDoc.body.at("code")), "4005");
  EXPECT_EQ(wrongDoc.Msg(), "Неправильный идентификатор документа");
  // The refusal comes before the rows are queried, so a bad document id costs no table query.
  EXPECT_TRUE(db_->Calls("getTableRows").empty());
  // An array, a perPage of the wrong type and text that is no JSON all get the same refusal.
  for (const std::string body : {"[]", R"({"perPage":"10"})", "x"}) {
    auto r = Post("20000100", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Code(), 4006) << body;
    EXPECT_EQ(r.Msg(), "Предоставлен недопустимый json") << body;
  }
  db_->ScriptRaise("getTableRows", "нельзя");
  auto raised = Post("20000100");
  EXPECT_EQ(raised.Code(), 4000);
  EXPECT_EQ(raised.Msg(), "Ошибка при загрузке таблицы");
  // The database's own words must not appear anywhere in the answer, so the raw body is searched
  // and not just the message.
  EXPECT_EQ(raised.raw.find("нельзя"), std::string::npos);
  db_->ClearScripts();
  {
    // The stored query still exists but fails when it runs, which makes the table's configuration
    // unreadable.
    db_->Exec("update sys_sql_core set body = 'select 1/0' where name = 'doc GetParamCP'");
    auto r = Post("20000100");
    EXPECT_EQ(r.Code(), 4000);
    EXPECT_EQ(r.Msg(), "Ошибка при загрузке таблицы");
    // The body is written back by hand for the requests that follow. The checks above use EXPECT,
    // which lets the test go on to this line even when one of them fails.
    db_->Exec("update sys_sql_core set body = 'select p.config::text from p where p.id_prmt = :id_prmt' "
              "where name = 'doc GetParamCP'");
  }
  kit_->Column(5030, "Строки", "id_obj_mem", 14994, R"({"face":[{"value":"o.code_cond"}]})");
  db_->ScriptRaise("Получение сложного фильтра по умолчанию для таблиц", "нет фильтра");
  // The default filter is scripted to raise, and with firstRun set that fails the whole table
  // instead of showing it unfiltered.
  auto firstRun = Post("20000100", R"({"firstRun":true})");
  EXPECT_EQ(firstRun.Code(), 4000);
  EXPECT_EQ(firstRun.Msg(), "Ошибка при загрузке таблицы");
  db_->ClearScripts();
  kit_->Column(5040, "Диапазон", "range1", 1500032, R"({"face":[{"caption":"От"},{"caption":"До"}]})");
  auto range = Post("20000100");
  EXPECT_EQ(range.Code(), 4000) << "range parts 3 and 4 named like part 2";
  EXPECT_EQ(range.Msg(), "Ошибка при загрузке таблицы");
  // A table id that is no number is passed on as 0 and gives an empty table, not a refusal; the
  // unknown sort column does no harm either.
  auto notNumber = Post("abc", R"({"sortBy":"x"})");
  ASSERT_EQ(notNumber.Code(), 0) << notNumber.raw;
  EXPECT_EQ(Json(notNumber.Result().at("items")), "[]");
  EXPECT_EQ(LastArg("getTableRows", "id_prmt"), "0");
}

// A table without any sort is ordered by its first column; a range yields only its parts, so the
// first part that the select carries orders it. A table whose first column orders keeps it.
TEST_F(DocumentTable, WithoutASortTheFirstColumnTheSelectCarriesOrders) {
  struct Case {
    const char* name;
    std::function<void()> columns;
    const char* sortBy;
    const char* label;  // the field whose values come in descending order
  };
  const Case cases[] = {
      {"a range first",
       [&] {
         kit_->Column(5040, "Диапазон", "range1", 1500032);
         kit_->Column(5001, "Наименование", "discription", 14976);
       },
       "5040_1", "оп1"},
      {"a text first",
       [&] {
         kit_->Column(5001, "Наименование", "discription", 14976);
         kit_->Column(5040, "Диапазон", "range1", 1500032);
       },
       "5001", "Наименование"},
  };
  for (const auto& k : cases) {
    // Without the reset, columns and rows of the previous case would still be there and decide
    // which column is first.
    kit_->Reset();
    kit_->Table();
    k.columns();
    // The rows go in as b, a, c and as <, >, =. Neither that order nor its reverse is descending
    // in either column, so the final check cannot pass by accident. The expected orders are c, b,
    // a and, by character code, >, =, <.
    kit_->Row({{"discription", "'b'"}, {"range1", R"('{"op1":"<","v1":"1","op2":"<","v2":"9"}')"}});
    kit_->Row({{"discription", "'a'"}, {"range1", R"('{"op1":">","v1":"2","op2":"<","v2":"8"}')"}});
    kit_->Row({{"discription", "'c'"}, {"range1", R"('{"op1":"=","v1":"3","op2":"<","v2":"7"}')"}});
    // Failed statements are logged in sys_error. Comparing the count catches an order clause that
    // failed although the answer itself still came back with code 0.
    const std::string errorsBefore = db_->Scalar("select count(*) from sys_error");
    auto r = Post("20000100", R"({"currentPage":1,"perPage":10})");
    ASSERT_EQ(r.Code(), 0) << k.name << " " << r.raw;
    EXPECT_EQ(db_->Scalar("select count(*) from sys_error"), errorsBefore) << k.name << ": no statement failed";
    const auto& t = r.Result().as_object();
    EXPECT_EQ(t.at("sortBy"), k.sortBy) << k.name;
    EXPECT_EQ(t.at("sortDesc"), true) << k.name;
    // The key is found through the label, since the same column gets a different key when the
    // columns change places.
    std::string key;
    for (const auto& f : t.at("fields").as_array())
      if (f.at("label") == k.label) key = std::string(f.at("key").as_string());
    ASSERT_FALSE(key.empty()) << k.name;
    auto values = Column(r, key);
    ASSERT_EQ(values.size(), 3u) << k.name;
    // Walking backwards and finding ascending order means that the values descend from first to
    // last.
    EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend())) << k.name << " " << Json(r.Result().at("items"));
  }
}

TEST_F(DocumentTable, Modes) {
  struct Case {
    const char* what;
    std::string tableConfig;
    // When not empty, this is inserted as row 7700 before the request and supplies a stored mode
    // for table 20000100.
    std::string struct_;
    // Runs after the table is built and just before the request, so its scripts and inserts are
    // not wiped by the resets.
    std::function<void()> script;
    int64_t mode;
  } cases[] = {
      {"bind -1 asks nothing", R"({"bind":-1,"add":[]})", "", [] {}, -1},
      {"may not add but delete", R"({"add":[]})", "",
       [this] {
         // Adding is refused and deleting allowed, which gives mode 4. The next case refuses both
         // and gives -1.
         db_->ScriptResult("doc GetAdd", "false");
         db_->ScriptResult("doc GetDelTable", "true");
       },
       4},
      {"may neither add nor delete", R"({"add":[]})", "",
       [this] {
         db_->ScriptResult("doc GetAdd", "false");
         db_->ScriptResult("doc GetDelTable", "false");
       },
       -1},
      {"one class answers -1", R"({"id_cls_root":[55]})", R"({"id":"20000100","mode":3})",
       [this] { db_->ScriptResult("getlistdoc one class", R"([{"org":"-1"}])"); }, -1},
      {"one class answers", R"({"id_cls_root":[55]})", R"({"id":"20000100","mode":3})",
       [this] { db_->ScriptResult("getlistdoc one class", R"([{"org":"1"}])"); }, 3},
      {"mode 3 without classes", "{}", R"({"id":"20000100","mode":3})", [] {}, -1},
      {"changemode", R"({"changemode":"тест смена режима"})", "", [] {}, 2},
      {"changemode no row", R"({"changemode":"тест смена режима"})", "",
       [this] { db_->ScriptNull("тест смена режима"); }, 0},
      {"changemode raising", R"({"changemode":"тест смена режима"})", R"({"id":"20000100","mode":1})",
       [this] { db_->ScriptRaise("тест смена режима", "нет"); }, 1},
      {"the table not editable", "{}", "", [this] { db_->Exec("insert into test_column_state values (20000100, '{\"visible\":true}')"); }, -1},
  };
  for (const auto& c : cases) {
    kit_->Reset();
    db_->ClearScripts();
    // Clearing the recorded calls makes the call checks below speak of this case alone.
    db_->ClearCalls();
    Golden(c.tableConfig);
    if (!c.struct_.empty()) db_->Exec("insert into c (id_cls, struct) values (7700, $1::jsonb)", {c.struct_});
    c.script();
    auto r = Post("20000100");
    ASSERT_EQ(r.Code(), 0) << c.what << " " << r.raw;
    EXPECT_EQ(r.Result().at("mode"), c.mode) << c.what;
    // The config does have an "add" entry, so the absence of a GetAdd call shows that bind -1 is
    // decided before any right is asked.
    if (std::string(c.what) == "bind -1 asks nothing") {
      EXPECT_TRUE(db_->Calls("doc GetAdd").empty());
    }
    if (std::string(c.what) == "changemode raising") {
      // The stored mode is handed to the query as its argument, which is how it can also serve as
      // the result when the query raises.
      EXPECT_EQ(LastArg("тест смена режима", "mode"), "1");
    }
  }
}

TEST_F(DocumentTable, CellsTakeTheirRightsFromTheDatabase) {
  // The name column asks about visibility, two decorations and three menu checks; the sum column
  // asks just about the strike-through.
  Golden("{}",
         R"({"visibleCell":[],"decoration":[{"condition":"a","class":"ka"},{"condition":"b","class":"kb"}],)"
         R"("colMenu":[{"id":"m0","title":"Всегда"},{"id":"m1","title":"Да","check":"test_menu_yes"},)"
         R"({"id":"m2","title":"Нет","check":"test_menu_no"},{"id":"m3","title":"Сбой","check":"test_menu_fail"}]})",
         R"({"text_decoration_line_through":[]})");
  auto ids = Rows(3);
  // Stores the answer to one question for one cell. The cond value tells the two decorations
  // apart, as both are asked under the same title.
  auto right = [&](const std::string& title, const std::string& row, int64_t col, bool answer,
                   const std::string& cond = "") {
    db_->Exec("insert into test_cell_rights (title, idrow, idcol, cond, answer) values ($1, $2, $3::bigint, $4, "
              "$5::boolean)",
              {title, row, std::to_string(col), cond, answer ? "true" : "false"});
  };
  right("doc GetVisibleCell", ids[2], 5001, false);
  right("doc GetEdit", ids[1], 5001, false);
  right("doc GetDecoration cells", ids[0], 5001, true, "b");
  right("doc GetTextDecorationLineThrough", ids[0], 5002, true);
  // Sorting by the sum without asking for descending order gives r01, r02, r03, so items[i]
  // matches ids[i].
  auto r = Post("20000100", R"({"currentPage":1,"perPage":10,"sortBy":"5002"})");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  const auto& items = Items(r);
  ASSERT_EQ(items.size(), 3u);
  // Only condition b was answered with true for this cell, so it takes the class kb and not ka.
  EXPECT_EQ(Json(items[0].at("c1")), R"({"class":"kb","readonly":false,"value":"r01"})");
  EXPECT_EQ(Json(items[0].at("c2")), R"({"readonly":false,"value":1})") << "the strike-through question said yes";
  // When no condition holds, the class key is still present, as null. The denied edit right makes
  // the cell read-only.
  EXPECT_EQ(Json(items[1].at("c1")), R"({"class":null,"readonly":true,"value":"r02"})");
  // This cell has no stored answer and is struck through, while the stored true above left r01
  // plain: the style appears when the question is not answered with true.
  EXPECT_EQ(Json(items[1].at("c2")), R"({"readonly":false,"style":{"text-decoration":"line-through"},"value":2})");
  // A hidden cell keeps its place in the row but loses its value: r03 is replaced by an empty
  // read-only text, and no class is given.
  EXPECT_EQ(Json(items[2].at("c1")), R"({"readonly":true,"type":"text","value":""})");
  // The first cell had a stored true and was plain a moment ago, so the style seen now comes from
  // the failure.
  db_->ScriptRaise("doc GetTextDecorationLineThrough", "сбой");
  auto struck = Post("20000100", R"({"currentPage":1,"perPage":10,"sortBy":"5002"})");
  EXPECT_EQ(Json(Items(struck)[0].at("c2").at("style")), R"({"text-decoration":"line-through"})")
      << "a failing question strikes through";
  // Entry m0 has no check and stays, and m1 passes its check. Entries m2 and m3 are left out, so a
  // failing check hides an entry just as a refusal does.
  const auto& menu = r.Result().at("fields").as_array()[0].at("colMenu").as_array();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].at("id"), "m0");
  EXPECT_EQ(menu[1].at("id"), "m1");
  // A menu check is told the column, the document, the organisation and the user, so it can decide
  // on each of them.
  EXPECT_EQ(LastArg("test_menu_yes", "idcol"), "5001");
  EXPECT_EQ(LastArg("test_menu_yes", "idobj"), K::kDoc);
  EXPECT_EQ(LastArg("test_menu_yes", "idgrown"), K::kOrg);
  EXPECT_EQ(LastArg("test_menu_yes", "userid"), user_);
}

TEST_F(DocumentTable, DocumentFlowPseudoTable) {
  for (const char* stage : {"Черновик", "Согласование", "Исполнение"})
    db_->Exec("insert into test_document_flow (id_obj, stage, who, dt) values ($1::uuid, $2, 'Иванов', '01.02.2024')",
              {K::kDoc, stage});
  auto r = Post("document_flow", R"({"currentPage":2,"perPage":1})");
  ASSERT_EQ(r.Code(), 0) << r.raw;
  EXPECT_EQ(r.Result().at("totalRows"), 3);
  EXPECT_EQ(r.Result().at("currentPage"), 2) << "no page correction";
  // Page 2 with one row per page would hold just the second stage; all three come back, so this
  // table is not cut into pages.
  EXPECT_EQ(Column(r, "c1"), (std::vector<std::string>{"Черновик", "Согласование", "Исполнение"}));
  EXPECT_EQ(Json(Items(r)[0].at("c2")), R"({"readonly":true,"value":"Иванов"})");
  EXPECT_EQ(Json(r.Result().at("fields").as_array()[0]),
            R"({"key":"c1","caption":"Этап","collapsable":false,"label":"Этап","idprmt":"_1","type":"label","visible":true})");
}

TEST_F(DocumentTable, RelatedDocumentsPseudoTable) {
  const std::string linked = db_->Scalar("select gen_random_uuid()::text");
  for (int i = 1; i <= 25; ++i) {
    char name[8];
    // Names run against the counter: i = 1 is Д25 and i = 25 is Д01. Row 3 has no document and row
    // 5, which would be Д21, has an empty name. Rows 1 to 12 are dated 2024, the other thirteen
    // 2023.
    std::snprintf(name, sizeof name, "Д%02d", 26 - i);
    db_->Exec("insert into test_related_documents (id_obj, doc, name, num, dt) values ($1::uuid, nullif($2, '')::uuid, "
              "$3, $4, $5)",
              {K::kDoc, i == 3 ? "" : linked, i == 5 ? "" : name, "N" + std::to_string(i), i <= 12 ? "2024" : "2023"});
  }
  auto page = Post("related_documents", R"({"currentPage":2,"perPage":10})");
  ASSERT_EQ(page.Code(), 0) << page.raw;
  const auto& items = Items(page);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(page.Result().at("totalRows"), 25);
  // Ascending order puts the thirteen rows of 2023 first, so page 2 starts at row 11 with 2023.
  // Descending order would put twelve rows of 2024 first and start the page with 2024.
  EXPECT_EQ(Column(page, "c3").front(), "2023") << "ordered by the fourth column";
  EXPECT_EQ(Json(page.Result().at("fields").as_array()[0].at("type")), R"("link")");
  bool sawNull = false;
  for (const auto& row : items) {
    const auto& cell = row.at("c1").as_object();
    EXPECT_TRUE(cell.contains("value_id"));
    // A link may be opened exactly when it has a document behind it.
    EXPECT_EQ(cell.at("access"), !cell.at("value_id").is_null());
    sawNull |= cell.at("value_id").is_null();
    EXPECT_EQ(row.at("c2").at("access"), true);
  }
  EXPECT_FALSE(sawNull) << "the row without a document sorts onto another page";

  auto noFilter = Post("related_documents", R"({"currentPage":1,"perPage":100,"filter":"Д01"})");
  EXPECT_EQ(Items(noFilter).size(), 25u) << "no conditions without customFilter";
  // An empty customFilter is enough to switch the search on. The star stands for any characters,
  // so Д*5 finds the names ending in 5.
  auto search = Post("related_documents", R"({"currentPage":1,"perPage":100,"filter":"Д*5","customFilter":{}})");
  EXPECT_EQ(Column(search, "c1"), (std::vector<std::string>{"Д05", "Д15", "Д25"}));
  // This filter value selects empty cells, and row 5 alone has an empty name.
  auto empty = Post("related_documents", R"({"currentPage":1,"perPage":100,"customFilter":{"Документ":"=ПУСТО"}})");
  EXPECT_EQ(Items(empty).size(), 1u);
  // The column name holds a quote, which has to be doubled inside the SQL identifier: a"b becomes
  // "a""b". There is no such column, so the statement fails and its logged text shows the quoting.
  auto quoted = Post("related_documents", R"({"currentPage":1,"perPage":100,"customFilter":{"a\"b":"x"}})");
  EXPECT_EQ(quoted.Code(), 4000);
  EXPECT_NE(db_->Scalar("select body from sys_error order by id desc limit 1").find("d.\"a\"\"b\"::text ilike"),
            std::string::npos);
}

// SetUp reads this size when it opens the workspace, so the override is all that is needed.
class DocumentTableSmallPool : public DocumentTable {
protected:
  int MaxConns() const override { return 2; }
};

TEST_F(DocumentTableSmallPool, SixteenRequestsSideBySide) {
  Golden();
  Rows(3);
  std::vector<std::thread> calls;
  // The vector has its full size before the threads start and each thread writes to its own
  // element, so no lock is needed. Growing it later would move the elements under the threads.
  std::vector<Reply> replies(16);
  // The index is captured by value because the loop changes it while threads run. Odd ones ask for
  // the table and even ones for the pseudo table, eight of each, on two connections.
  for (size_t i = 0; i < replies.size(); ++i)
    calls.emplace_back([&, i] { replies[i] = Post(i % 2 ? "20000100" : "document_flow", R"({"currentPage":1,"perPage":2})"); });
  // The joins must come before the checks: a failed ASSERT returns at once, and destroying a
  // thread that was not joined ends the program.
  for (auto& c : calls) c.join();
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].Code(), 0) << replies[i].raw;
    if (i % 2) {
      // Page 1 with two of the three rows, in descending order, leaves out r01.
      EXPECT_EQ(Column(replies[i], "c1"), (std::vector<std::string>{"r03", "r02"}));
    }
  }
}

}  // namespace
}  // namespace tarvik::testing
