// Service selection lists through the route tables: the column of a cell picker and its range,
// the configuration each pass reads, the choice of the source, the bindings and contexts of
// service texts, the values a service holds, search, column filters and order, the cells, the
// create buttons, the path and body checks of the three routes, and lists side by side on a
// small pool.

#include <gtest/gtest.h>

#include <thread>

#include "internal/server/dbpg/pool.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/serv/selection_list.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Runs service lists end to end: a test stores a parameter's configuration with Param, sends a
// request through Post or one of its wrappers, then reads the reply's items or the arguments the
// test database recorded for a text. Configuration has to be stored before the request that
// depends on it. Recorded calls pile up from one request to the next, so checks that must not see
// older ones clear them first. Scripted failures stand in for database errors, and the later
// fixtures reuse the same helpers with generated lists and with a pool of two connections.
constexpr const char* kServ = "64000";
constexpr const char* kOrg = "64000000-0000-4000-8000-0000000000a1";
constexpr const char* kRow = "64000000-0000-4000-8000-0000000000b1";
constexpr const char* kItem1 = "56100000-0000-4000-8000-000000000001";
constexpr const char* kItem2 = "56100000-0000-4000-8000-000000000002";

// An operator list that records what it was bound with.
std::string OperatorText(const std::string& title, const std::string& value) {
  // The markers stay unbound here, so the record shows what the list code itself put into them.
  // Title and value are pasted between apostrophes, so neither may contain one.
  return "select 'op' as id, '" + value + "' as \"Оператор\" from (select public.test_stub('" + title +
         "', jsonb_build_object('id_serv', :id_serv, 'id_prmt', :id_prmt, 'id_range', :id_range, 'userid', :userid)))"
         " s";
}

class ServiceLists : public WorkspaceTest {
protected:
  void SetUp() override { Start(4); }

  // Kept apart from SetUp so that a derived fixture can run the same seeding with another
  // connection limit, as ServiceListsSmallPool does with 2 instead of 4.
  void Start(int maxConns) {
    OpenWorkspace("service_lists", maxConns);
    SetText("Список операторов", OperatorText("Список операторов", "Список 1"));
    SetText("Список операторов 2", OperatorText("Список операторов 2", "Список 2"));
    // Ties attribute ids to column names for the tests of held values: 56001 is discription, 56002
    // is discript2. The name of 56004 contains a space, so it is no plain column name.
    db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config, tbl_prmt, attr_prmt) values
      (56001, 0, '{}', 'orc', 'discription'), (56002, 0, '{}', 'orc', 'discript2'), (56004, 0, '{}', 'orc', 'bad name')
      on conflict do nothing)");
    db_->Exec("insert into sel_buttons values (64010, 1, 7, 'T', '-1'), (64010, 2, 8, 'U', $1)", {kOrg});
  }
  // Overwrites an existing row, so one test can run the same parameter under several
  // configurations. The text must be valid JSON, or the cast to jsonb fails the insert.
  void Param(int64_t id, const std::string& config) {
    db_->Exec("insert into p_serv (id_prmt, config) values ($1, $2::jsonb) on conflict (id_prmt) do update set config = "
              "excluded.config",
              {std::to_string(id), config});
  }
  Reply Post(const std::string& route, const std::string& prmt, const std::string& body,
             const std::string& serv = kServ, const std::string& base = "/api/v2") {
    return As("POST", base + "/service/" + route + "/" + serv + "/" + prmt, body);
  }
  Reply Form(int64_t prmt, const std::string& body) { return Post("getList", std::to_string(prmt), body); }
  // A cell picker of the table parameter 64060 in the organisation.
  Reply Cell(const std::string& body, const std::string& route = "getListForTable") {
    std::string b = body;
    // Position 1 is just behind the opening brace: {"a":1} becomes {"id_org":"...","a":1}. The
    // inserted comma needs a member after it, so an empty object cannot be passed.
    b.insert(1, std::string(R"("id_org":")") + kOrg + R"(",)");
    return Post(route, "64060", b);
  }
  boost::json::object Page(int64_t prmt, const std::string& config, const std::string& body) {
    Param(prmt, config);
    auto r = Form(prmt, body);
    // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
    // value. After a failure the caller may get an empty object.
    EXPECT_EQ(r.Code(), 0) << Json(r.body);
    return r.body.as_object().contains("result") ? r.Result().as_object() : boost::json::object{};
  }
  static std::vector<std::string> Ids(const boost::json::object& list) {
    std::vector<std::string> out;
    // The ids are serialized JSON, so a string id keeps its quotes: keep is returned as "keep"
    // with the quotes in it.
    for (const auto& row : list.at("items").as_array()) out.push_back(Json(row.at("id").at("value")));
    return out;
  }
  static std::vector<std::string> Cells(const boost::json::object& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : list.at("items").as_array()) out.push_back(Json(row.at(key)));
    return out;
  }
  // Folds three outcomes into one string that a case table can compare: "code 4002" for a refused
  // list, an empty string for a list without rows, otherwise the JSON of the first cell.
  std::string FirstCell(const Reply& r, const char* key = "c1") {
    if (r.Code() != 0) return "code " + std::to_string(r.Code());
    auto cells = Cells(r.Result().as_object(), key);
    return cells.empty() ? std::string() : cells.front();
  }
  // An empty object stands for no recorded call; reading an argument from it with at() then throws
  // and fails the test.
  boost::json::object LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::object{} : boost::json::parse(calls.back()).as_object();
  }
};

TEST_F(ServiceLists, ColumnRangesAndConfiguration) {
  // The cell picker lists with its column's configuration; the range goes to the texts.
  Param(57, R"({"type":1500032})");
  Param(64060, R"({"queryselect":"sv items"})");
  struct Case {
    const char* col;
    const char* title;
    std::string value;
    const char* range;
  };
  // id_col is split at the underscores: "57_3" is column 57 with range "3", and the third part of
  // "57_2_9" is dropped, leaving "2". For this type, ranges 1 and 3 pick the two operator lists;
  // no range, or 2, falls to the composite text. The "sv items" stored for 64060 is not used here.
  const Case cases[] = {
      {"57_3", "Список операторов 2", R"({"value":"Список 2"})", "3"},
      {"57_1", "Список операторов", R"({"value":"Список 1"})", "1"},
      {"57", "Composite выбор из взнп serv", R"({"value":"Составной сервиса"})", ""},
      {"57_2_9", "Composite выбор из взнп serv", R"({"value":"Составной сервиса"})", "2"},
  };
  for (const auto& k : cases) {
    // The last two cases run the same title, so an old record could otherwise pass for the new
    // one.
    db_->ClearCalls();
    auto r = Cell(std::string(R"({"currentPage":1,"perPage":5,"id_col":")") + k.col + R"(","id_row":")" + kRow +
                  R"(","siblings":{"a":"x'y :id_serv"}})");
    EXPECT_EQ(FirstCell(r), k.value) << k.col;
    auto bound = LastCall(k.title);
    EXPECT_EQ(bound.at("id_range"), k.range) << k.col;
    EXPECT_EQ(bound.at("id_serv"), 64000) << k.col;
    // The configuration came from column 57, yet id_prmt is bound to the table parameter of the
    // path.
    EXPECT_EQ(bound.at("id_prmt"), 64060) << k.col;
    EXPECT_EQ(bound.at("userid"), boost::json::value(user_)) << k.col;
    if (std::string(k.title).starts_with("Composite")) {
      EXPECT_EQ(bound.at("id_col"), 57) << k.col;
      EXPECT_EQ(bound.at("id_obj_rlt_cnt"), kRow);
      EXPECT_EQ(bound.at("id_grown"), kOrg);
      // The siblings are bound as one text. The apostrophe and the :id_serv inside it come through
      // unchanged, so a marker within a value is not replaced.
      EXPECT_EQ(bound.at("siblings"), R"({"a":"x'y :id_serv"})");
    }
  }
  // A form picker reads the configuration of :idPrmt and binds an empty range.
  db_->ClearCalls();
  // The range belongs to cell pickers; here it is bound as an empty string rather than left out.
  // The organisation "o" shows that this route passes id_org on without asking for a uuid, and
  // missing siblings become "{}".
  auto list = Page(64011, R"({"queryselect":"sv items"})", R"({"currentPage":1,"perPage":2,"id_org":"o"})");
  EXPECT_EQ(Ids(list), (std::vector<std::string>{std::string("\"") + kItem1 + "\"", std::string("\"") + kItem2 + "\""}));
  auto bound = LastCall("sv items");
  EXPECT_EQ(bound.at("id_range"), "");
  EXPECT_EQ(bound.at("id_prmt"), 64011);
  EXPECT_EQ(bound.at("id_grown"), "o");
  EXPECT_EQ(bound.at("siblings"), "{}");
  // Under "=case" the operator list names the title.
  SetText("Список операторов", "select 'sv tab 1'::text");
  // Replaces what column 58 would get from the operator list seeded in Start: range 1 now yields
  // the title "sv tab 1", whose own first cell is "Вкладка 1".
  Param(58, R"({"type":1500032,"queryselect":"=case x"})");
  EXPECT_EQ(FirstCell(Cell(R"({"currentPage":1,"perPage":5,"id_col":"58_1"})")), R"({"value":"Вкладка 1"})");
  // A parameter without a configuration row fails the list.
  EXPECT_EQ(Form(64099, R"({"currentPage":1,"perPage":2})").Code(), 4002);
}

TEST_F(ServiceLists, SourceChoice) {
  // The extra members are spliced in before the closing brace, so a non-empty text has to begin
  // with a comma.
  auto first = [&](int64_t prmt, const std::string& config, const std::string& more = "") {
    Param(prmt, config);
    return FirstCell(Form(prmt, std::string(R"({"currentPage":1,"perPage":1)") + more + "}"));
  };
  // Answers a row every second run.
  db_->Exec("create sequence sv_case_runs");
  // The first run draws 1, and 1 % 2 is not 0, so no row comes back; the second draws 2 and
  // returns the title. The case using it can only succeed if the text is run again within one
  // request, whereas "=case sv none" ends in 4002.
  SetText("=case sv second", "select 'sv items'::text where nextval('sv_case_runs') % 2 = 0");
  struct Case {
    const char* name;
    int64_t prmt;
    std::string config, more, cell;
  };
  // Tabs are counted from 1: tabId "2" takes the second entry, while "0", "x" and a number past
  // the end fail with 4002 instead of falling back to another tab. When queryinfodecoding and
  // queryselect are both set, the first one supplies the list.
  const Case cases[] = {
      {"print forms", 64020, R"({"type":14999})", "", R"({"value":"PDF"})"},
      {"composite title", 64021, R"({"type":1500030,"queryselect":"sv tab 2"})", "", R"({"value":"Вкладка 2"})"},
      {"composite default", 64021, R"({"type":1500030})", "", R"({"value":"Составной сервиса"})"},
      {"composite =case", 64021, R"({"type":1500030,"queryselect":"=case sv"})", "", R"({"value":"Товар 1"})"},
      {"composite =case without a row", 64021, R"({"type":1500030,"queryselect":"=case sv none"})", "", "code 4002"},
      {"composite =case, a row on the second run", 64021, R"({"type":1500030,"queryselect":"=case sv second"})", "",
       R"({"value":"Товар 1"})"},
      {"dictionary", 64023, R"({"dict":[],"id_prmt":77})", "", R"({"value":"Словарь сервиса"})"},
      {"no source", 64024, R"({"namePrmt":"x"})", "", "code 4002"},
      {"info decoding", 64025, R"({"queryinfodecoding":"=case sv","queryselect":"sv tab 1"})", "",
       R"({"value":"Товар 1"})"},
      {"queryselect =case", 64026, R"({"queryselect":"=case sv"})", "", R"({"value":"Товар 1"})"},
      {"tab 2 of 3", 64027,
       R"({"tabs":[{"queryselect":"sv tab 1"},{"queryselect":"sv tab 2","manualReloadList":true},)"
       R"({"queryselect":"sv tab 3"}]})",
       R"(,"tabId":"2")", R"({"value":"Вкладка 2"})"},
      {"tab 7 of 3", 64027, R"({"tabs":[{"queryselect":"sv tab 1"},{"queryselect":"sv tab 2"}]})", R"(,"tabId":"7")",
       "code 4002"},
      {"tab x", 64027, R"({"tabs":[{"queryselect":"sv tab 1"}]})", R"(,"tabId":"x")", "code 4002"},
      {"tab 0", 64027, R"({"tabs":[{"queryselect":"sv tab 1"}]})", R"(,"tabId":"0")", "code 4002"},
      {"context menu", 64028, R"({"contextmenu":{"m1":{"queryselect":"sv tab 3"}}})", R"(,"id_menu":"m1")",
       R"({"value":"Вкладка 3"})"},
      {"context menu without the item", 64028, R"({"contextmenu":{"m1":{"queryselect":"sv tab 3"}}})",
       R"(,"id_menu":"m2")", "code 4002"},
  };
  for (const auto& k : cases) EXPECT_EQ(first(k.prmt, k.config, k.more), k.cell) << k.name;
  auto dict = LastCall("Выбор по словарю для сервиса");
  // The dictionary text gets two parameters: id_col is the id_prmt written in the configuration,
  // 77, and id_prmt is the one requested, 64023.
  EXPECT_EQ(dict.at("id_col"), 77);
  EXPECT_EQ(dict.at("id_prmt"), 64023);

  // The chosen tab's manualReloadList decides a first run.
  Param(64027, R"({"tabs":[{"queryselect":"sv tab 1"},{"queryselect":"sv tab 2","manualReloadList":true}]})");
  // Tab 1 has no such flag, so an empty page with manualReload set shows that the flag was read
  // from tab 2.
  auto r = Form(64027, R"({"currentPage":1,"perPage":1,"tabId":"2","firstRun":true})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(r.Result().at("manualReload"), true);
  EXPECT_EQ(r.Result().at("items").as_array().size(), 0u);
}

TEST_F(ServiceLists, QueryListsAndAddMenus) {
  Param(64030, R"({"id_prmt":777,"query":[1],"queryselect":"sv tab 1"})");
  // The query text itself comes from the database, and its markers are still bound afterwards:
  // service 64000 and organisation o'1 give "64000/o'1", apostrophe included.
  db_->ScriptResult("pquery.get_query", R"("select 'q1' as id, :id_serv::text || '/' || :id_grown as \"Сервис\"")");
  auto r = Post("getList", "64030", R"({"currentPage":1,"perPage":5,"id_org":"o'1"})");
  EXPECT_EQ(FirstCell(r), R"({"value":"64000/o'1"})");
  // The query is looked up by the configuration's own id_prmt, 777, not by the requested 64030.
  EXPECT_EQ(db_->Calls("pquery.get_query").back(), R"({"x": null, "id_prmt": 777})");
  db_->ScriptRaise("pquery.get_query", "нет запроса", "42000");
  EXPECT_EQ(Form(64030, R"({"currentPage":1,"perPage":5})").Code(), 4002);

  // The add menu names the title; its item's manualReloadList decides a first run.
  const std::string menu = R"({"queryselect":"sv tab 1","buttonAddMenu":[{"id":"add","manualReloadList":true}]})";
  // The menu has no item "x", yet the list runs with its 40 rows: the id is only handed to the
  // menu text. Looking up the item matters for manualReloadList, as the request with "add" shows.
  auto list = Page(64031, menu, R"({"currentPage":1,"perPage":2,"buttonAddId":"x","id_row":"r1","id_org":"o"})");
  EXPECT_EQ(list.at("totalRows"), 40);
  auto bound = LastCall("Запрос для buttonAddMenuService");
  EXPECT_EQ(bound.at("buttonAdd"), "x");
  // Bound as a string here, unlike the number the operator and composite texts receive; id_serv
  // stays a number.
  EXPECT_EQ(bound.at("id_prmt"), "64031");
  EXPECT_EQ(bound.at("id_serv"), 64000);
  EXPECT_EQ(bound.at("id_grown"), "o");
  list = Page(64031, menu, R"({"currentPage":1,"perPage":2,"buttonAddId":"add","firstRun":true})");
  EXPECT_EQ(list.at("manualReload"), true);
  EXPECT_EQ(list.at("items").as_array().size(), 0u);
  db_->ScriptRaise("Запрос для buttonAddMenuService", "сбой меню", "42000");
  EXPECT_EQ(Form(64031, R"({"currentPage":1,"perPage":2,"buttonAddId":"x"})").Code(), 4002);
}

TEST_F(ServiceLists, HeldValuesAreLeftOut) {
  // Left without its closing brace so that the cases can append a type or other members; the text
  // that completes it has to supply the brace.
  const std::string e1 = R"({"queryselect":"sv items","saveTableColumn":"id_obj_mem")";
  // The -1 keeps a failed request apart from a list that is really empty, which would report 0.
  auto total = [&](int64_t prmt, const std::string& config, const std::string& more = "") {
    auto l = Page(prmt, config, std::string(R"({"currentPage":1,"perPage":50)") + more + "}");
    return l.contains("totalRows") ? l.at("totalRows").as_int64() : -1;
  };
  // Nothing held: nobody left out.
  EXPECT_EQ(total(64040, e1 + R"(,"type":1500028})"), 40);
  // Two items are held by this user for service 64000 and parameter 64040. The null row must not
  // count: in SQL, "not in" over a set with a null matches nothing, which would empty the list.
  // The other rows differ in service or user and must not hide items.
  db_->Exec(R"(insert into object_relation_count_service (id_serv, id_pers, id_prmt, id_obj_mem) values
      (64000, $1, 64040, $2), (64000, $1, 64040, $3), (64000, $1, 64040, null), (64001, $1, 64040, $2),
      (64000, gen_random_uuid(), 64041, $2))",
            {user_, kItem1, kItem2});
  struct Case {
    const char* name;
    int64_t prmt;
    std::string config, more;
    int64_t total;
  };
  // 40 items less the 2 held leave 38. The search "товар 1" finds number 1 and numbers 10 to 19,
  // 11 rows, of which number 1 is held, so 10 remain. With reselection nothing is left out.
  const Case cases[] = {
      {"two held", 64040, e1 + R"(,"type":1500028})", "", 38},
      {"two held, not an object list", 64040, e1 + "}", "", 38},
      {"two held and a search", 64040, e1 + R"(,"type":1500028})", R"(,"filter":"товар 1")", 10},
      {"held by another user", 64041, e1 + R"(,"type":1500028})", "", 40},
      {"reselection", 64040, e1 + R"(,"type":1500028,"reselection":true})", "", 40},
  };
  for (const auto& k : cases) EXPECT_EQ(total(k.prmt, k.config, k.more), k.total) << k.name;

  // E2: the pairs of the unique attributes held in the storage table for the service and user.
  db_->Exec(R"(insert into object_relation_count (id_obj_own, id_prmt, discription, discript2, id_serv, id_pers) values
      (null, 64042, 'g1', 'x', 64000, $1), (null, 64042, 'g1', 'y', 64000, gen_random_uuid()))",
            {user_});
  // The held pairs are looked up under 64042, the id_prmt of the configuration, although the list
  // runs as 64043. The pair g1 and y belongs to another user, so only g1 and x is held.
  auto list = Page(64043, R"({"queryselect":"sl e2","saveTableColumn":"id_obj_mem","unique":[56001,56002],)"
                          R"("saveTable":"object_relation_count","id_prmt":64042})",
                   R"({"currentPage":1,"perPage":5})");
  EXPECT_EQ(Cells(list, "c1"), std::vector<std::string>{R"({"value":"свободен"})"});
  // A saveTable that is not a plain table name leaves nothing out: totalRows is 2 where the list
  // above had one row. The count at the end of the test confirms that sel_items still has its 40
  // rows.
  list = Page(64043, R"({"queryselect":"sl e2","saveTableColumn":"id_obj_mem","unique":[56001],)"
                     R"("saveTable":"x; drop table sel_items","id_prmt":64042})",
              R"({"currentPage":1,"perPage":5})");
  EXPECT_EQ(list.at("totalRows"), 2);

  // E3: the stored values of the rows sharing the cell row's attributes, one with an apostrophe,
  // with a search joined by " and ".
  db_->Exec(R"(insert into object_relation_count (id_obj_rlt_cnt, id_prmt, discription, discript2, id_serv, id_pers) values
      ($2, 64050, 'self', 'g1', 64000, $1), (gen_random_uuid(), 64050, 'a''b', 'g1', 64000, $1),
      (gen_random_uuid(), 64050, 'other', 'g1', 64000, $1), (gen_random_uuid(), 64050, 'keep', 'g2', 64000, $1),
      (gen_random_uuid(), 64050, 'keep', 'g1', 64000, gen_random_uuid()))",
            {user_, kRow});
  // The stored rows are found through id_prmt_own, 64050. Attribute 56004 leads to the name with a
  // space, and the expected rows are those of grouping by discript2 alone.
  Param(64044, R"({"queryselect":"sl e3","saveTableColumn":"discription","unique":[56002,56004],"id_prmt_own":64050})");
  // The search condition joins the exclusion. With "k" the free value still matches; with a lone
  // apostrophe the query must still run and return no rows.
  for (const char* filter : {"", "k", "'"}) {
    auto r = Cell(std::string(R"({"currentPage":1,"perPage":5,"id_col":"64044","id_row":")") + kRow +
                  R"(","filter":")" + filter + R"("})");
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(Ids(r.Result().as_object()), std::string(filter) == "'" ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{R"("keep")"})
        << filter;
  }
  EXPECT_EQ(db_->Scalar("select count(*) from sel_items"), "40");
}

TEST_F(ServiceLists, SearchFiltersAndOrder) {
  const std::string items = R"({"queryselect":"sv items"})";
  Page(64010, items, R"({"currentPage":1,"perPage":1})");  // the cache of "sv items"
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    int64_t total;
  };
  // The * stands for any run of characters, so "ab*c'" finds "abXYc'z". Markers in search or
  // filter text are matched literally. "товар 3" ignores case and finds 3 and 30 to 39, 11 rows.
  // ">100" is plain text to look for, not a comparison. A column name with a double quote fails
  // the list.
  const Case cases[] = {
      {"search with * and an apostrophe", R"({"filter":"ab*c'"})", 0, 1},
      {"search with a bind marker", R"({"filter":":id_serv"})", 0, 0},
      {"filter on a cell value", R"({"customFilter":{"Наименование":"товар 3"}})", 0, 11},
      {"filter with quotes and a marker", R"({"customFilter":{"Наименование":"b'X:userid"}})", 0, 0},
      {"empty test in capitals", R"({"customFilter":{"Заметка":"=ПУСТО"}})", 0, 9},
      {"a filter key with a double quote", R"({"customFilter":{"x\" or 1=1 --":"a"}})", 4002, 0},
      {"no comparison operators", R"({"customFilter":{"Сумма":">100"}})", 0, 0},
  };
  for (const auto& k : cases) {
    std::string body = k.body;
    body.insert(1, R"("currentPage":1,"perPage":50,)");
    auto r = Form(64010, body);
    ASSERT_EQ(r.Code(), k.code) << k.name << Json(r.body);
    if (k.code == 0) {
      EXPECT_EQ(r.Result().at("totalRows"), k.total) << k.name;
    }
  }

  // Returns the second cell of the first three rows. A failed list gives an empty vector, which
  // cannot equal the three values expected.
  auto order = [&](int64_t prmt, const std::string& config, const std::string& body) {
    auto l = Page(prmt, config, std::string(R"({"currentPage":1,"perPage":3)") + body + "}");
    return l.contains("items") ? Cells(l, "c2") : std::vector<std::string>{};
  };
  const std::string ls = R"({"queryselect":"sl items ls"})";
  const std::string fs = R"({"queryselect":"sl items fs"})";
  order(64012, ls, "");
  order(64013, fs, "");
  // The sums run in tens up to 400 for the 40 items, so these are the three highest.
  const std::vector<std::string> top = {R"({"value":400})", R"({"value":390})", R"({"value":380})"};
  // By the position: " 3 desc ", then the marker's text.
  EXPECT_EQ(order(64012, ls, R"(,"sortBy":"c2","sortDesc":true)"), top);
  // "fs": the marker's text, then the position.
  EXPECT_EQ(order(64013, fs, R"(,"sortBy":"c1","sortDesc":false)"), top);
  // Anything but "c" and digits leaves the marker's order alone: "abXYc'z", "Товар 1", "Товар 10".
  const std::vector<std::string> byName = {R"({"value":70})", R"({"value":10})", R"({"value":100})"};
  for (const char* sortBy : {"c2;x", "2", "c", "cc2", "c2 desc"})
    EXPECT_EQ(order(64012, ls, std::string(R"(,"sortBy":")") + sortBy + R"(","sortDesc":true)"), byName) << sortBy;
}

TEST_F(ServiceLists, CellsAndCreateButtons) {
  auto list = Page(64014, R"({"queryselect":"sv ids"})", R"({"currentPage":1,"perPage":10})");
  const auto& rows = list.at("items").as_array();
  ASSERT_EQ(rows.size(), 3u);
  // An id that is an object is sent as text inside value. A notselectable that is set moves out of
  // that text and stands beside it.
  EXPECT_EQ(Json(rows[0].at("id")), R"({"notselectable":true,"value":"{\"value\":\"7\"}"})");
  EXPECT_EQ(Json(rows[1].at("id")), std::string(R"({"value":")") + kItem1 + R"("})");
  // A null notselectable is not lifted out; it remains in the text with the other members.
  EXPECT_EQ(Json(rows[2].at("id")), R"({"value":"{\"b\":1,\"a\":2,\"notselectable\":null}"})");

  // Object cells: value, and of the rest only what is set; no "opt".
  list = Page(64010, R"({"queryselect":"sv items"})", R"({"currentPage":1,"perPage":1,"id_row":"r5"})");
  EXPECT_EQ(Cells(list, "c2"), std::vector<std::string>{R"({"format":"0.00","value":10})"});
  EXPECT_EQ(Cells(list, "c3"), std::vector<std::string>{R"({"value":"заметка 1"})"});
  for (const auto& f : list.at("fields").as_array())
    EXPECT_TRUE(!f.as_object().contains("type") || f.at("type") == "") << Json(f);
  // After the run the column names are stored in sys_sql with empty types, in agreement with the
  // fields of the reply.
  EXPECT_EQ(db_->Scalar("select columns::text from sys_sql where name = 'sv items'"),
            R"([{"name": "Наименование", "type": ""}, {"name": "Сумма", "type": ""}, {"name": "Заметка", "type": ""}])");
  // The button seeded with '-1' as its organisation comes back with an empty org; the other keeps
  // its id.
  EXPECT_EQ(Json(list.at("create")),
            std::string(R"([{"id":"7","title":"T","org":""},{"id":"8","title":"U","org":")") + kOrg + R"("}])");
  auto bound = LastCall("getlistdoc_create_serv");
  EXPECT_EQ(bound.at("userid"), boost::json::value(user_));
  EXPECT_EQ(bound.at("id_prmt"), 64010);
  // A string in this text, while id_prmt is a number: the reverse of the add menu text.
  EXPECT_EQ(bound.at("id_serv"), kServ);

  // With all every row, whatever the page.
  common::SelectionList all;
  all.CurrentPage = 3;
  all.PerPage = 5;
  all.IdCol = "64010_4";
  // Called directly, without a route. The list is changed in place: page 3 of 5 rows is overruled
  // by the flag for all rows, so 40 come back, and "64010_4" is left as "64010", the parameter
  // whose configuration was used instead of 64060.
  ASSERT_TRUE(serv::RunSelectionList(kServ, "64060", kOrg, all, user_, true, "main"));
  EXPECT_EQ(all.Rows.size(), 40u);
  EXPECT_EQ(all.IdCol, "64010");

  // A failing create-button text fails the list, run once.
  db_->ClearCalls();
  db_->ScriptRaise("getlistdoc_create_serv", "нет кнопок", "42000");
  auto r = Form(64010, R"({"currentPage":1,"perPage":5})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(db_->Calls("getlistdoc_create_serv").size(), 1u);
}

TEST_F(ServiceLists, RouteChecks) {
  Param(64010, R"({"queryselect":"sv items"})");
  // GetList checks only the service.
  auto r = Post("getList", "64010", "{}", "abc");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Переданы неверные параметры");
  EXPECT_FALSE(r.body.as_object().contains("errors"));
  db_->ClearCalls();
  r = Post("getList", "abc", R"({"currentPage":1,"perPage":5})");
  EXPECT_EQ(r.Code(), 4002);  // the parameter 0 has no configuration
  EXPECT_EQ(Post("getList", "64010", "[").Code(), 4006);

  struct Case {
    const char* name;
    std::string serv, prmt, body;
    int64_t code;
    std::string msg;
  };
  const std::string org = std::string(R"({"id_org":")") + kOrg + R"("})";
  // The cases follow the order of the checks: service, parameter, body, organisation. The second
  // one pairs a bad parameter with a broken body and still gets the parameter's message, so the
  // body is not looked at first.
  const Case cases[] = {
      {"service", "abc", "64010", org, 4005, "Неправильный идентификатор сервиса"},
      {"parameter before the body", kServ, "abc", "[", 4005, "Неправильный идентификатор параметра"},
      {"body", kServ, "64010", "[", 4006, "Предоставлен недопустимый json"},
      {"no organisation", kServ, "64010", "{}", 4005, "Неправильный идентификатор организации"},
      {"organisation no uuid", kServ, "64010", R"({"id_org":"o"})", 4005, "Неправильный идентификатор организации"},
  };
  for (const char* route : {"getListForTable", "getListForGantt"})
    for (const auto& k : cases) {
      auto a = Post(route, k.prmt, k.body, k.serv);
      EXPECT_EQ(a.Code(), k.code) << route << " " << k.name;
      EXPECT_EQ(a.Msg(), k.msg) << route << " " << k.name;
      EXPECT_FALSE(a.body.as_object().contains("errors")) << route << " " << k.name;
    }
  EXPECT_EQ(Form(64010, R"({"currentPage":1,"perPage":1})").Code(), 0);  // GetList runs the body without id_org

  // A message the database raises for the user: a warning of the table and Gantt routes.
  Param(64060, R"({"queryselect":"sv raise"})");
  // Raised without an error code of its own, unlike the 42000 failures elsewhere, so its text may
  // reach the user.
  db_->ScriptRaise("sv raise", "M");
  for (const char* route : {"getListForTable", "getListForGantt"}) {
    auto a = Cell(R"({"currentPage":1,"perPage":1})", route);
    EXPECT_EQ(a.Code(), 2000) << route;
    EXPECT_EQ(a.Msg(), "M") << route;
    EXPECT_FALSE(a.body.as_object().contains("result")) << route;
  }
  // GetList makes no such distinction: the same raise ends in 4002.
  EXPECT_EQ(Form(64060, R"({"currentPage":1,"perPage":1})").Code(), 4002);

  // Success: id_row and id_col left out, the rest kept, under both versions.
  for (const char* base : {"/api/v2", "/api/v3"}) {
    // The column's parameter 64010 supplies the list, which is why 40 rows come back although
    // 64060 now points to the text that raises. The flag firstRun is sent as true and returned as
    // false.
    auto a = Post("getListForTable", "64060",
                  std::string(R"({"currentPage":1,"perPage":2,"firstRun":true,"id_col":"64010_4","id_row":"r",)") +
                      R"("tabId":"","siblings":{"k":1},"caption":"К","id_org":")" + kOrg + R"("})",
                  kServ, base);
    ASSERT_EQ(a.Code(), 0) << base << Json(a.body);
    const auto& list = a.Result().as_object();
    EXPECT_FALSE(list.contains("id_row")) << base;
    EXPECT_FALSE(list.contains("id_col")) << base;
    EXPECT_EQ(list.at("id_org"), kOrg) << base;
    EXPECT_EQ(Json(list.at("siblings")), R"({"k":1})") << base;
    EXPECT_EQ(list.at("caption"), "К") << base;
    EXPECT_EQ(list.at("firstRun"), false) << base;
    EXPECT_EQ(list.at("totalRows"), 40) << base;
    a = Post("getList", "64010", R"({"currentPage":1,"perPage":2,"id_row":"r"})", kServ, base);
    EXPECT_FALSE(a.Result().as_object().contains("id_row")) << base;
  }
}

// Lists generated from the root classes 6401 and 6402 (system-wide).
class ServiceGeneratedLists : public ServiceLists {
protected:
  void SetUp() override {
    ServiceLists::SetUp();
    // Two objects of class 6401 and one of 6402. Only the first belongs to kOrg; the random
    // organisations of the others let the tests see where the organisation narrows the list.
    db_->Exec(R"(insert into object (id_obj, id_cls, act, name, code, day_doc, id_grown, sort) values
      ('64200000-0000-4000-8000-000000000001', 6401, 1, 'А1', 'к1', '2024-05-06', $1, 1),
      ('64200000-0000-4000-8000-000000000002', 6401, 1, 'А2', 'к2', '2025-05-06', gen_random_uuid(), 2),
      ('64200000-0000-4000-8000-000000000003', 6402, 1, 'Б1', 'к3', '2026-05-06', gen_random_uuid(), 3))",
              {kOrg});
  }
};

TEST_F(ServiceGeneratedLists, ClassUnion) {
  Param(64090, R"({"id_cls_root":[6401,6402]})");
  auto r = Post("getList", "64090", std::string(R"({"currentPage":1,"perPage":5,"id_org":")") + kOrg + R"("})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& list = r.Result().as_object();
  std::vector<std::string> captions;
  for (const auto& f : list.at("fields").as_array()) captions.emplace_back(f.at("caption").as_string());
  EXPECT_EQ(captions, (std::vector<std::string>{"Имя", "Код", "Дата", "Условие"}));
  const auto& rows = list.at("items").as_array();
  // Of the three objects А2 drops out: it is of class 6401 but of another organisation. Б1 stays
  // although its organisation is random as well, so the restriction applies to class 6401 and not
  // to 6402.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Json(rows[0].at("c1")), R"({"ref":"64200000-0000-4000-8000-000000000001","value":"А1"})");
  EXPECT_EQ(Json(rows[0].at("c2")), R"({"value":"к1"})");
  // The stored day 2024-05-06 is shown as its year only.
  EXPECT_EQ(Json(rows[0].at("c3")), R"({"value":"2024"})");
  EXPECT_EQ(Json(rows[0].at("c4")), R"({"value":null})");
  EXPECT_EQ(Json(rows[1].at("c1")), R"({"ref":"64200000-0000-4000-8000-000000000003","value":"Б1"})");
  // "к2" is the code of А2, which the organisation has already excluded, so the search cannot
  // bring it back.
  r = Post("getList", "64090", std::string(R"({"currentPage":1,"perPage":5,"filter":"к2","id_org":")") + kOrg + R"("})");
  EXPECT_EQ(r.Result().at("totalRows"), 0);

  // A failing attribute query is not reported: the classes then give no columns.
  db_->Exec("alter table parameter rename column ord to ord_x");
  r = Post("getList", "64090", std::string(R"({"currentPage":1,"perPage":5,"id_org":")") + kOrg + R"("})");
  // The column gets its name back before the fatal check below; that check returns on failure and
  // would leave the table altered.
  db_->Exec("alter table parameter rename column ord_x to ord");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  // Only the columns are lost; the same two rows are still counted.
  EXPECT_EQ(r.Result().at("fields").as_array().size(), 0u);
  EXPECT_EQ(r.Result().at("totalRows"), 2);
}

TEST_F(ServiceGeneratedLists, FaceSelect) {
  // The raw string needs the delimiter j because the SQL inside contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::string faces = R"j({"id_cls_root":[6401,6402],"namePrmt":"Имя параметра",
    "face":[{"value":"o.name","caption":"Имя"},{"value":"jsonb_build_object('value', o.code, 'class', 'c')"}]})j";
  auto list = Page(64091, faces, R"({"currentPage":1,"perPage":5,"filter":"к"})");
  std::vector<std::string> captions;
  for (const auto& f : list.at("fields").as_array()) captions.emplace_back(f.at("caption").as_string());
  // The second face has no caption, so the configuration's namePrmt takes its place.
  EXPECT_EQ(captions, (std::vector<std::string>{"Имя", "Имя параметра"}));
  // No organisation is sent and the three codes all contain "к", so А2 is counted here too.
  EXPECT_EQ(list.at("totalRows"), 3);
  EXPECT_EQ(Cells(list, "c1").front(), R"({"value":"А1"})");
  // An expression that yields an object becomes the cell itself, so class is sent next to value.
  EXPECT_EQ(Cells(list, "c2").front(), R"({"class":"c","value":"к1"})");
}

class ServiceListsSmallPool : public ServiceLists {
protected:
  void SetUp() override { Start(2); }
};

TEST_F(ServiceListsSmallPool, ListsSideBySideAllFinish) {
  Param(64010, R"({"queryselect":"sv items"})");
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes to its own element and the vector never moves. A
  // -1 left over marks a request that gave no code.
  std::vector<int64_t> codes(16, -1);
  // Sixteen lists compete for two connections, so most have to wait. If a list held one connection
  // while waiting for a second, two of them could block each other and the joins would not return.
  // The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { codes[i] = Form(64010, R"({"currentPage":1,"perPage":5,"filter":"1"})").Code(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes, std::vector<int64_t>(16, 0));
  auto pool = dbpg::GetPool("main");
  ASSERT_TRUE(pool);
  // The limit must hold after the rush as well: waiting requests may not have opened extra
  // connections.
  EXPECT_LE((*pool)->OpenConnections(), 2);
}

}  // namespace
}  // namespace tarvik::testing
