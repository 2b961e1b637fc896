// Document selection lists through the route tables: paging, the manual-reload first run, the
// column cache with its discovery pass and sums, the cells of row ids and of columns, the create
// buttons, the path and body checks, the exclusions of held values, search, column filters and
// order, the choice of the source, the default column filter, adding a whole list to a table,
// and lists side by side on a small pool.

#include <gtest/gtest.h>

#include <thread>

#include "internal/server/dbpg/pool.h"
#include "internal/server/dbpg/registry.h"
#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Posts selection-list requests to the routes over a test database and checks the JSON answers,
// the arguments that reached the SQL sources and the columns cached in sys_sql. Param stores a
// parameter's configuration, List and Table post a request, and Page does both steps and returns
// the result, from which Ids and Cells take what is compared. Configurations name their sources by
// title. Cached columns and recorded calls carry over between requests of one test, so the order
// of requests matters, and some run only to fill the cache.
constexpr const char* kDoc = "56000000-0000-4000-8000-000000000001";
// Stored as id_grown of kDoc, so it is the organisation the sources are bound to when that
// document is listed.
constexpr const char* kOrg = "56000000-0000-4000-8000-0000000000a1";
constexpr const char* kRow = "56000000-0000-4000-8000-0000000000b1";
// The same ids as ItemId(1) and ItemId(2).
constexpr const char* kItem1 = "56100000-0000-4000-8000-000000000001";
constexpr const char* kItem2 = "56100000-0000-4000-8000-000000000002";

std::string ItemId(int n) {
  // Pads to two digits, so n must lie between 1 and 99; 100 would make the last group 13 digits
  // long and no longer a uuid.
  std::string s = std::to_string(n);
  return std::string("56100000-0000-4000-8000-0000000000") + (n < 10 ? "0" : "") + s;
}

// Gives each test a workspace with one document of class 560, the parameters that the "unique"
// settings refer to, and the rows behind the create buttons.
class SelectionLists : public WorkspaceTest {
protected:
  // The setup lives in Start so that a derived fixture can choose another pool size without
  // opening the workspace twice.
  void SetUp() override { Start(4); }

  void Start(int maxConns) {
    OpenWorkspace("selection_lists", maxConns);
    db_->Exec("insert into classification (id_cls, name) values (560, 'Договор')");
    db_->Exec("insert into object (id_obj, id_cls, act, id_grown) values ($1, 560, 1, $2)", {kDoc, kOrg});
    // These parameters map ids to storage columns for the exclusions: 56001 to discription, 56002
    // and 56003 to discript2. The attribute of 56004 contains a space, so it is no plain column
    // name.
    db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config, tbl_prmt, attr_prmt) values
      (56001, 0, '{}', 'orc', 'discription'), (56002, 0, '{}', 'orc', 'discript2'), (56003, 0, '{}', 'orc', 'discript2'),
      (56004, 0, '{}', 'orc', 'bad name'))");
    db_->Exec("insert into sel_buttons values (56010, 1, 7, 'T', '-1'), (56010, 2, 7, 'T', '0'), (56010, 3, 8, 'U', $1)",
              {kOrg});
  }
  // A parameter with its configuration.
  void Param(int64_t id, const std::string& config) {
    // Calling this again for the same id replaces the configuration and leaves the other columns
    // of the row alone, which lets a test reconfigure one parameter between requests.
    db_->Exec("insert into parameter (id_prmt, config) values ($1, $2::jsonb) on conflict (id_prmt) do update set config = "
              "excluded.config",
              {std::to_string(id), config});
  }
  Reply List(int64_t prmt, const std::string& body, const std::string& doc = kDoc, const std::string& base = "/api/v2") {
    return As("POST", base + "/doc/getList/" + doc + "/" + std::to_string(prmt), body);
  }
  // The table id is only part of the path here. The parameter whose list is answered comes from
  // "id_col" in the body.
  Reply Table(const std::string& table, const std::string& body, const std::string& doc = kDoc) {
    return As("POST", "/api/v2/doc/getListForTable/" + doc + "/" + table, body);
  }
  // A page of the list of prmt (its configuration given), answered with success.
  boost::json::object Page(int64_t prmt, const std::string& config, const std::string& body) {
    Param(prmt, config);
    auto r = List(prmt, body);
    EXPECT_EQ(r.Code(), 0) << Json(r.body);
    // A missing result gives an empty object, on which the caller's at() throws, so the test fails
    // there instead of comparing against nothing.
    return r.body.as_object().contains("result") ? r.Result().as_object() : boost::json::object{};
  }
  // An id that is no string, such as an object or an array, is returned as its JSON text.
  static std::vector<std::string> Ids(const boost::json::object& list) {
    std::vector<std::string> out;
    for (const auto& row : list.at("items").as_array()) {
      const auto& v = row.at("id").at("value");
      out.push_back(v.is_string() ? std::string(v.as_string()) : Json(v));
    }
    return out;
  }
  // Compares whole cells, so an unexpected extra key such as "ref" fails a test as well as a wrong
  // value does.
  static std::vector<std::string> Cells(const boost::json::object& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : list.at("items").as_array()) out.push_back(Json(row.at(key)));
    return out;
  }
  std::string Columns(const std::string& title) {
    // A null cache reads as empty text, which is how tests see that no columns have been learned
    // yet.
    return db_->Scalar("select coalesce(columns::text, '') from sys_sql where name = $1", {title});
  }
  size_t Runs(const std::string& title) { return db_->Calls(title).size(); }
};

TEST_F(SelectionLists, PagesOfTheResult) {
  struct Case {
    const char* name;
    std::string body;
    const char* title;
    int64_t page;
    std::vector<std::string> ids;
  };
  std::vector<std::string> first20, all40;
  // Numbers 1 to 20 go to first20 and 21 to 40 to all40; the insert below then puts the first half
  // in front, making all40 complete and ordered.
  for (int n = 1; n <= 40; ++n) (n <= 20 ? first20 : all40).push_back(ItemId(n));
  all40.insert(all40.begin(), first20.begin(), first20.end());
  // Page 3 of 20 would start at row 40 of 40, so the answer falls back to page 1 with its rows. An
  // empty result keeps page 1. Page 0 is left as asked and has no rows, yet the total is still
  // counted.
  const Case cases[] = {
      {"page past the end", R"({"currentPage":3,"perPage":20})", "sl items", 1, first20},
      {"page 2", R"({"currentPage":2,"perPage":20})", "sl items", 2, std::vector(all40.begin() + 20, all40.end())},
      {"no rows", R"({"currentPage":1,"perPage":20})", "sl none", 1, {}},
      {"page 0", R"({"currentPage":0,"perPage":20})", "sl items", 0, {}},
  };
  for (const auto& k : cases) {
    auto list = Page(56010, std::string(R"({"queryselect":")") + k.title + R"("})", k.body);
    EXPECT_EQ(list.at("currentPage"), k.page) << k.name;
    EXPECT_EQ(Ids(list), k.ids) << k.name;
    EXPECT_EQ(list.at("totalRows"), std::string(k.title) == "sl none" ? 0 : 40) << k.name;
  }
  // Adding all asks every row: through /doc/addAll below. The fields of the goods.
  auto list = Page(56010, R"({"queryselect":"sl items"})", R"({"currentPage":1,"perPage":5})");
  // Field keys number the columns after the row id, so the first caption belongs to "c1" and not
  // to the id column.
  std::vector<std::string> fields;
  for (const auto& f : list.at("fields").as_array())
    fields.push_back(std::string(f.at("key").as_string()) + " " + std::string(f.at("caption").as_string()) + " " +
                     std::string(f.at("type").as_string()));
  EXPECT_EQ(fields, (std::vector<std::string>{"c1 Наименование text", "c2 Сумма numeric", "c3 День date",
                                               "c4 Дата заметки date"}));
  EXPECT_EQ(Json(list.at("items").as_array()[0].at("c2")), R"({"value":10})");
  EXPECT_EQ(Json(list.at("items").as_array()[0].at("c3")), R"({"value":"2026-01-02T00:00:00Z"})");
  // The source got the standard bindings.
  auto bound = boost::json::parse(db_->Calls("sl items").back());
  // back() is the latest run of the source. The class 560 and the organisation come from the
  // document row inserted in Start, and id_col is 0 because the list was opened for a parameter
  // and not for a table cell.
  EXPECT_EQ(bound.at("id_obj"), kDoc);
  EXPECT_EQ(bound.at("id_cls"), 560);
  EXPECT_EQ(bound.at("id_prmt"), 56010);
  EXPECT_EQ(bound.at("id_grown"), kOrg);
  EXPECT_EQ(bound.at("id_col"), 0);
  // Create buttons: organisations "-1" and "0" are none.
  EXPECT_EQ(Json(list.at("create")), std::string(R"([{"id":"7","title":"T","org":""},{"id":"7","title":"T","org":""},)") +
                                         R"({"id":"8","title":"U","org":")" + kOrg + R"("}])");
  EXPECT_EQ(LastArg("getlistdoc_create", "userid"), user_);
  EXPECT_EQ(LastArg("getlistdoc_create", "id_prmt"), "56010");
}

// The column name used here holds an apostrophe, a double quote and a backslash, so it has to
// survive JSON escaping in the cache as well as quoting in the SQL text.
TEST_F(SelectionLists, ColumnCacheDiscoveryAndSums) {
  // A title without cached columns runs once with " limit 0" to learn them, then with rows.
  db_->ClearCalls();
  // Its first request searches already: the second pass has the search columns of the first.
  EXPECT_EQ(Columns("sl discovery"), "");
  // The search ignores case and matches item 1 and items 10 to 19, which makes 11. The total
  // counts all matches although a page holds 2.
  auto list = Page(56013, R"({"queryselect":"sl discovery"})", R"({"currentPage":1,"perPage":2,"filter":"товар 1"})");
  EXPECT_EQ(list.at("totalRows"), 11);
  EXPECT_EQ(Columns("sl discovery"), R"([{"name": "O'B\"x\\", "type": "text"}])");
  EXPECT_EQ(Json(list.at("fields").as_array()[0].at("caption")), R"("O'B\"x\\")");
  list = Page(56013, R"({"queryselect":"sl discovery"})", R"({"currentPage":1,"perPage":2})");
  EXPECT_EQ(Ids(list), (std::vector<std::string>{kItem1, kItem2}));

  // A summed column shows the sum of row 1 in its label; the object cells give value, class, ref.
  db_->Exec("insert into sel_sum_columns values ('sl sums', 'Сумма')");
  // The request runs twice and only the second answer is checked, so the label is tested with the
  // title's columns already cached.
  list = Page(56012, R"({"queryselect":"sl sums"})", R"({"currentPage":1,"perPage":1})");
  list = Page(56012, R"({"queryselect":"sl sums"})", R"({"currentPage":1,"perPage":1})");
  const auto& f = list.at("fields").as_array();
  // The sum is written with 16 decimals, as ListCellText writes a double, and follows the caption
  // after the [br] and [bs] marks.
  EXPECT_EQ(f[0].at("label"), "Сумма[br]∑[bs]1500.0000000000000000");
  EXPECT_EQ(f[0].at("sumcolumn"), true);
  EXPECT_EQ(f[1].at("label"), "Ссылка");
  EXPECT_EQ(Cells(list, "c1"), std::vector<std::string>{R"({"value":10})"});
  EXPECT_EQ(Cells(list, "c2"), std::vector<std::string>{R"({"class":"c1","ref":"1","value":"Товар 1"})"});
  // A cache entry that is no object, or a flag that is no boolean, gives no sum.
  for (const char* cache : {R"({"Сумма":1})", R"({"Сумма":{"sumcolumn":"yes"}})"}) {
    SetText("sys_sql columns", std::string("select '") + cache + "'::text");
    list = Page(56012, R"({"queryselect":"sl sums"})", R"({"currentPage":1,"perPage":1})");
    EXPECT_EQ(list.at("fields").as_array()[0].at("label"), "Сумма") << cache;
  }
}

// Follows the three states of a manual list. A first run returns the fields without rows, a total
// of 1 and firstRun cleared, and tells the client that manualReload is on. A posted manualReload
// of true counts the 40 rows but returns none. With false the rows arrive and the key is gone from
// the answer.
TEST_F(SelectionLists, ManualReloadFirstRun) {
  const std::string config = R"({"queryselect":"sl items","manualReloadList":true})";
  auto list = Page(56011, config, R"({"currentPage":1,"perPage":5,"firstRun":true})");
  EXPECT_EQ(list.at("items").as_array().size(), 0u);
  EXPECT_EQ(list.at("totalRows"), 1);
  EXPECT_EQ(list.at("firstRun"), false);
  EXPECT_EQ(list.at("manualReload"), true);
  EXPECT_EQ(list.at("fields").as_array().size(), 4u);
  EXPECT_EQ(list.at("fields").as_array()[1].at("caption"), "Сумма");
  list = Page(56011, config, R"({"currentPage":1,"perPage":5,"manualReload":true})");
  EXPECT_EQ(list.at("items").as_array().size(), 0u);
  EXPECT_EQ(list.at("totalRows"), 40);
  list = Page(56011, config, R"({"currentPage":1,"perPage":5,"manualReload":false})");
  EXPECT_EQ(list.at("items").as_array().size(), 5u);
  EXPECT_FALSE(list.contains("manualReload"));
}

// An id can be JSON itself, an object or an array of objects. It is then returned as parsed JSON
// in "value", and a notselectable flag found inside is repeated beside it, even when it is false.
// In the last row just the second element carries the flag. A plain uuid gets no flag at all.
TEST_F(SelectionLists, RowIdCells) {
  auto list = Page(56014, R"({"queryselect":"sl ids"})", R"({"currentPage":1,"perPage":10})");
  const auto& rows = list.at("items").as_array();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Json(rows[0].at("id")), R"({"notselectable":true,"value":{"id":"n1","notselectable":true}})");
  EXPECT_EQ(Json(rows[1].at("id")), std::string(R"({"value":")") + kItem1 + R"("})");
  EXPECT_EQ(Json(rows[3].at("id")), R"({"notselectable":false,"value":[{"id":"a1"},{"id":"a2","notselectable":false}]})");
}

TEST_F(SelectionLists, RouteChecks) {
  // Code 4005 reports a bad identifier in the path, and 4006 a body that cannot be parsed,
  // including an empty one.
  auto r = As("POST", std::string("/api/v2/doc/getList/") + kDoc + "/abc", "{}");
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Неправильный идентификатор параметра");
  EXPECT_EQ(r.Errors().size(), 1u);
  Param(56010, R"({"queryselect":"sl items"})");
  EXPECT_EQ(List(56010, "").Code(), 4006);
  // Both the document id and the body are wrong here. The answer is 4005, so the path is checked
  // before the body is parsed.
  r = Table("56060", R"({"id_col":)", "x");
  EXPECT_EQ(r.Code(), 4005);
  EXPECT_EQ(r.Msg(), "Неправильный идентификатор документа");
  EXPECT_EQ(Table("abc", "{}").Msg(), "Неправильный идентификатор параметра");
  EXPECT_EQ(Table("56060", "[").Code(), 4006);

  // A cell picker lists its column's parameter; the answer leaves out id_row and id_col.
  Param(56052, R"({"queryselect":"sl ranged"})");
  // "56052_1" is parameter 56052 followed by a number for the source. That number comes back in c1
  // and the row id in c2, which shows that both reached the SQL text.
  r = Table("56060", std::string(R"({"currentPage":1,"perPage":5,"id_col":"56052_1","id_row":")") + kRow +
                         R"(","id_org":"o","tabId":"")" + "}");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& list = r.Result().as_object();
  EXPECT_FALSE(list.contains("id_row"));
  EXPECT_FALSE(list.contains("id_col"));
  EXPECT_EQ(list.at("id_org"), "o");
  EXPECT_EQ(Cells(list, "c1"), std::vector<std::string>{R"({"value":"1"})"});
  EXPECT_EQ(Cells(list, "c2"), std::vector<std::string>{std::string(R"({"value":")") + kRow + R"("})"});
  // The v3 routes answer the same.
  Param(56010, R"({"queryselect":"sl items"})");
  // The first target has its own path layout and the second keeps that of v2. Both must lead to
  // the same list.
  for (const std::string& target : {std::string("/api/v3/documents/") + kDoc + "/params/56010/get-list",
                                    std::string("/api/v3/doc/getList/") + kDoc + "/56010"}) {
    r = As("POST", target, R"({"currentPage":1,"perPage":5,"id_row":"r"})");
    EXPECT_EQ(r.Code(), 0) << target << Json(r.body);
  }
  r = As("POST", std::string("/api/v3/documents/") + kDoc + "/tables/56060/get-list",
         R"({"currentPage":1,"perPage":5,"id_col":"56052_3","id_row":"r"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Cells(r.Result().as_object(), "c1"), std::vector<std::string>{R"({"value":"3"})"});

  // An unknown document still answers (its descriptor is empty).
  auto other = Page(56010, R"({"queryselect":"sl items"})", R"({"currentPage":1,"perPage":1})");
  r = List(56010, R"({"currentPage":1,"perPage":1})", "56000000-0000-4000-8000-00000000ffff");
  EXPECT_EQ(r.Code(), 0) << Json(r.body);
  // With no document row there is no organisation to bind, so the source receives an empty text in
  // place of kOrg.
  EXPECT_EQ(LastArg("sl items", "id_grown"), "");
}

TEST_F(SelectionLists, ExclusionsOfHeldValues) {
  // The closing brace is left off so that each case can append further settings. saveTableColumn
  // names the storage column whose held values are to be left out of the list.
  const std::string e1 = R"({"queryselect":"sl items","saveTableColumn":"id_obj_mem")";
  // Nothing held: no exclusion, a search alone.
  auto list = Page(56020, e1 + "}", R"({"currentPage":1,"perPage":50,"filter":"товар 1"})");
  EXPECT_EQ(list.at("totalRows"), 11);
  // The null matters: in SQL, "x not in (a, null)" is never true, so one held null would empty a
  // list filtered that way. The expected total of 38 shows that the null is passed over.
  db_->Exec("insert into object_relation_count (id_obj_own, id_prmt, id_obj_mem) values ($1, 56020, $2), ($1, 56020, $3),"
            " ($1, 56020, null)",
            {kDoc, kItem1, kItem2});
  db_->Exec("insert into object_relation_count (id_obj_own, id_prmt, id_obj_mem) values ($1, 56021, $2)", {kDoc, kItem1});
  struct Case {
    const char* name;
    int64_t prmt;
    std::string config;
    std::string body;
    int64_t total;
  };
  // Two of the 40 items are held, leaving 38. Of the 11 matches for "товар 1" only item 1 is held,
  // leaving 10. Parameter 56021 holds one item, leaving 39. With reselection held values may be
  // chosen again, so all 40 stay.
  const Case cases[] = {
      {"E1 held", 56020, e1 + "}", R"({"currentPage":1,"perPage":50})", 38},
      {"E1 held and search", 56020, e1 + "}", R"({"currentPage":1,"perPage":50,"filter":"товар 1"})", 10},
      {"E1 of an object list", 56021, e1 + R"(,"type":1500028})", R"({"currentPage":1,"perPage":50})", 39},
      {"reselection", 56020, e1 + R"(,"reselection":true})", R"({"currentPage":1,"perPage":50})", 40},
  };
  for (const auto& k : cases) {
    auto l = Page(k.prmt, k.config, k.body);
    EXPECT_EQ(l.at("totalRows"), k.total) << k.name;
    const auto ids = Ids(l);
    // Item 1 is held in each case, so it may appear just once, in the reselection case. The total
    // alone cannot tell that case apart, because the object list also reaches 39.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kItem1), k.total >= 39 && std::string(k.name) != "E1 of an object list"
                                                                ? 1
                                                                : 0)
        << k.name;
  }

  // E2: value pairs held in the storage table.
  db_->Exec("insert into object_relation_count (id_obj_own, id_prmt, discription, discript2) values ($1, 56022, 'g1', 'x')",
            {kDoc});
  // The parameters in "unique" resolve to discription and discript2, so a row is left out when its
  // pair of values is already stored, here 'g1' with 'x'. The search is added on top of that
  // condition.
  list = Page(56022, R"({"queryselect":"sl e2","saveTableColumn":"id_obj_mem","unique":[56001,56002],)"
                     R"("saveTable":"object_relation_count","id_prmt":56022})",
              R"({"currentPage":1,"perPage":5,"filter":"с"})");
  EXPECT_EQ(Cells(list, "c1"), std::vector<std::string>{R"({"value":"свободен"})"});
  // A storage table that is no plain name leaves the exclusion out.
  list = Page(56022, R"({"queryselect":"sl e2","saveTableColumn":"id_obj_mem","unique":[56001],)"
                     R"("saveTable":"x; drop table sel_items","id_prmt":56022})",
              R"({"currentPage":1,"perPage":5})");
  EXPECT_EQ(list.at("totalRows"), 2);

  // E3: the values of the rows that share the cell row's attributes, one with an apostrophe.
  db_->Exec(R"(insert into object_relation_count (id_obj_rlt_cnt, id_obj_own, id_prmt, discription, discript2) values
      ($2, $1, 56030, 'self', 'g1'), (gen_random_uuid(), $1, 56030, 'a''b', 'g1'),
      (gen_random_uuid(), $1, 56030, 'other', 'g1'), (gen_random_uuid(), $1, 56030, 'keep', 'g2'))",
            {kDoc, kRow});
  // The second variant adds 56004, whose attribute is no plain column name. The same result is
  // expected, so such an attribute is skipped and the others still apply.
  for (const char* unique : {"[56003]", "[56003,56004]"}) {
    Param(56023, std::string(R"({"queryselect":"sl e3","saveTableColumn":"discription","unique":)") + unique +
                     R"(,"id_prmt_own":56030})");
    // Runs with a search and then without one, because the exclusion has to join correctly both to
    // an existing condition and as the only one.
    auto r = Table("56060", std::string(R"({"currentPage":1,"perPage":5,"filter":"k","id_col":"56023","id_row":")") +
                                kRow + R"("})");
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    EXPECT_EQ(Ids(r.Result().as_object()), std::vector<std::string>{"keep"}) << unique;
    r = Table("56060", std::string(R"({"currentPage":1,"perPage":5,"id_col":"56023","id_row":")") + kRow + R"("})");
    EXPECT_EQ(Ids(r.Result().as_object()), std::vector<std::string>{"keep"}) << unique;
  }
}

TEST_F(SelectionLists, SearchFiltersAndOrder) {
  const std::string items = R"({"queryselect":"sl items"})";
  Page(56010, items, R"({"currentPage":1,"perPage":1})");  // the cache of "sl items"
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    int64_t total;
  };
  // Item n has the sum 10 * n, so ">100" keeps items 11 to 40, which is 30 rows. "товар 3" matches
  // item 3 and items 30 to 39, and "<320" then leaves 3, 30 and 31. Searches are bound as typed,
  // so a doubled apostrophe looks for two of them and finds nothing. The operand "=5" is no number
  // and the odd column name does not exist, so the database refuses both statements and the answer
  // is 4002.
  const Case cases[] = {
      {"search with * and an apostrophe", R"({"filter":"ab*c'"})", 0, 1},
      {"no match", R"({"filter":"ab*c''"})", 0, 0},
      {"greater on a number", R"({"customFilter":{"Сумма":">100"}})", 0, 30},
      {"not equal", R"({"customFilter":{"Сумма":"!=50"}})", 0, 39},
      {">= reads the operand =5", R"({"customFilter":{"Сумма":">=5"}})", 4002, 0},
      {"empty test in capitals", R"({"customFilter":{"Дата заметки":"=ПУСТО"}})", 0, 8},
      {"text filter", R"({"customFilter":{"Наименование":"товар 3"}})", 0, 11},
      {"a column name that breaks out", R"({"customFilter":{"x\" or 1=1 --":"a"}})", 4002, 0},
      {"two filters", R"({"customFilter":{"Наименование":"товар 3","Сумма":"<320"}})", 0, 3},
  };
  for (const auto& k : cases) {
    std::string body = k.body;
    // Inserts the paging right after the opening brace. The inserted text ends in a comma, so a
    // case body must hold at least one key.
    body.insert(1, R"("currentPage":1,"perPage":50,)");
    auto r = List(56010, body);
    ASSERT_EQ(r.Code(), k.code) << k.name << Json(r.body);
    if (k.code == 0) {
      EXPECT_EQ(r.Result().at("totalRows"), k.total) << k.name;
    }
  }
  // The rejected statement never ran as text of the request's making.
  EXPECT_EQ(db_->Scalar("select count(*) from sel_items"), "40");

  // Returns the sums of the first three rows, enough to tell the orders apart. The extra body text
  // has to begin with its own comma.
  auto order = [&](int64_t prmt, const std::string& config, const std::string& body) {
    auto l = Page(prmt, config, std::string(R"({"currentPage":1,"perPage":3)") + body + "}");
    return Cells(l, "c2");
  };
  // By the type of the chosen column: numbers as numbers.
  EXPECT_EQ(order(56010, items, R"(,"sortBy":"c2","sortDesc":true)"),
            (std::vector<std::string>{R"({"value":400})", R"({"value":390})", R"({"value":380})"}));
  // "fs": the marker's order first; "ls": the chosen column first, then the marker's.
  order(56015, R"({"queryselect":"sl items fs"})", "");
  // Sorting by the name in c1 does not move 400 from the front, since the marker's order decides
  // first.
  EXPECT_EQ(order(56015, R"({"queryselect":"sl items fs"})", R"(,"sortBy":"c1")").front(), R"({"value":400})");
  EXPECT_EQ(order(56015, R"({"queryselect":"sl items fs"})", "").front(), R"({"value":400})");
  order(56016, R"({"queryselect":"sl items ls"})", "");
  EXPECT_EQ(order(56016, R"({"queryselect":"sl items ls"})", R"(,"sortBy":"c2","sortDesc":true)").front(),
            R"({"value":400})");
  // By the marker's text alone: "abXYc'z", "Товар 1", "Товар 10".
  EXPECT_EQ(order(56016, R"({"queryselect":"sl items ls"})", ""),
            (std::vector<std::string>{R"({"value":70})", R"({"value":10})", R"({"value":100})"}));
}

TEST_F(SelectionLists, SourceChoice) {
  // Returns the first cell of the first row, or empty text when there is no list or no row, so
  // that a wrong source shows up as a failed comparison and not as an exception.
  auto first = [&](int64_t prmt, const std::string& config, const std::string& more = "", const char* key = "c1") {
    auto l = Page(prmt, config, std::string(R"({"currentPage":1,"perPage":1)") + more + "}");
    auto cells = l.contains("items") ? Cells(l, key) : std::vector<std::string>{};
    return cells.empty() ? std::string() : cells.front();
  };
  // The type alone selects a built-in source, and a queryselect beside it takes precedence.
  EXPECT_EQ(first(56040, R"({"type":14999})"), R"({"value":"PDF"})");
  EXPECT_EQ(first(56040, R"({"type":14999,"queryselect":"Список операторов"})"), R"({"value":"Список 1"})");
  Param(56041, R"({"type":1500032})");
  // For this type the number after the underscore in id_col chooses the source. A missing number
  // gives the same list as "_2".
  for (const auto& [part, value] : std::vector<std::pair<std::string, std::string>>{
           {"_1", "Список 1"}, {"_3", "Список 2"}, {"_2", "Составной"}, {"", "Составной"}}) {
    auto r = Table("56060", R"({"currentPage":1,"perPage":1,"id_col":"56041)" + part + R"("})");
    ASSERT_EQ(r.Code(), 0) << part << Json(r.body);
    EXPECT_EQ(Cells(r.Result().as_object(), "c1").front(), R"({"value":")" + value + R"("})") << part;
  }
  // A queryselect that starts with "=" names no source directly: its text is run first and answers
  // the title to use.
  EXPECT_EQ(first(56051, R"({"type":1500030,"queryselect":"=case sl"})"), R"({"value":"Товар 1"})");
  const std::string tabs = R"({"tabs":[{"queryselect":"Список операторов"},{"queryselect":"sl items"}]})";
  // tabId counts from 1, so "2" picks the second tab. A tab that does not exist fails with 4002
  // and does not fall back to another one.
  EXPECT_EQ(first(56042, tabs, R"(,"tabId":"2")"), R"({"value":"Товар 1"})");
  Param(56042, tabs);
  EXPECT_EQ(List(56042, R"({"currentPage":1,"perPage":1,"tabId":"9"})").Code(), 4002);
  Param(56043, R"({"menu":[{"id":"m1","queryselect":"Список операторов 2"}]})");
  // Menu entries are found by their id, not by position, and an unknown id fails like an unknown
  // tab.
  EXPECT_EQ(first(56043, R"({"menu":[{"id":"m1","queryselect":"Список операторов 2"}]})", R"(,"id_menu":"m1")"),
            R"({"value":"Список 2"})");
  EXPECT_EQ(List(56043, R"({"currentPage":1,"perPage":1,"id_menu":"m9"})").Code(), 4002);
  EXPECT_EQ(first(56045, R"({"queryselect":"=case sl"})"), R"({"value":"Товар 1"})");
  db_->ClearCalls();
  // The presence of "dict" is enough to choose the dictionary source, even with an empty array. A
  // configuration with no source setting at all fails with 4002, as the last check shows.
  EXPECT_EQ(first(56048, R"({"dict":[]})"), R"({"value":"Словарь"})");
  EXPECT_EQ(LastArg("Выбор по словарю", "id_prmt"), "56048");
  Param(56049, "{}");
  EXPECT_EQ(List(56049, R"({"currentPage":1,"perPage":1})").Code(), 4002);
}

TEST_F(SelectionLists, CaseWithoutTitleAndDefaultFilters) {
  // "=case" naming no title answers the posted list, with the default filter of a first run.
  Param(56044, R"({"queryselect":"=case empty","queryselectfilter":{"Наименование":"Товар"}})");
  auto r = List(56044, R"({"currentPage":4,"perPage":1,"firstRun":true,"caption":"К"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  // Comparing the whole result fixes the key order and the defaults too. No source ran, so the
  // page stays 4, although a counted list would have returned to page 1, and firstRun stays true.
  EXPECT_EQ(Json(r.Result()), R"({"caption":"К","fields":[],"items":[],"totalRows":0,"currentPage":4,"perPage":1,)"
                              R"("sortBy":"","sortDesc":false,"filter":"","customFilter":{"Наименование":"Товар"},)"
                              R"("firstRun":true,"create":[]})");
  struct Case {
    const char* name;
    std::string config;
    std::string body;
    std::string filter;
  };
  // The configured filter applies only on a first run and only while the posted filter is empty,
  // where "{}" counts as empty. The last case gets its filter from the answer of a SQL text.
  const Case cases[] = {
      {"default on a first run", R"({"queryselect":"sl items","queryselectfilter":{"Наименование":"Товар 3"}})",
       R"("firstRun":true,"customFilter":{})", R"({"Наименование":"Товар 3"})"},
      {"posted filter kept", R"({"queryselect":"sl items","queryselectfilter":{"Наименование":"Товар 3"}})",
       R"("firstRun":true,"customFilter":{"Наименование":"Товар 2"})", R"({"Наименование":"Товар 2"})"},
      {"not a first run", R"({"queryselect":"sl items","queryselectfilter":{"Наименование":"Товар 3"}})",
       R"("firstRun":false)", "{}"},
      {"from a text", R"({"queryselect":"sl items","queryselectfiltersql":"sl filter sql"})", R"("firstRun":true)",
       R"({"Наименование":"Товар 1"})"},
  };
  for (const auto& k : cases) {
    auto list = Page(56046, k.config, R"({"currentPage":1,"perPage":50,)" + k.body + "}");
    EXPECT_EQ(Json(list.at("customFilter")), k.filter) << k.name;
    EXPECT_EQ(list.at("firstRun"), false) << k.name;
    // Each of the filters "Товар 1", "Товар 2" and "Товар 3" matches one single-digit item and ten
    // two-digit ones, so the total is 11 for all of them. Without a filter it is 40.
    const int64_t total = k.filter == "{}" ? 40 : k.filter.find("Товар 1") != std::string::npos ? 11 : 11;
    EXPECT_EQ(list.at("totalRows"), total) << k.name;
  }
  // A default-filter text that fails fails the list.
  Param(56047, R"({"queryselect":"sl items","queryselectfiltersql":"no such text"})");
  EXPECT_EQ(List(56047, R"({"currentPage":1,"perPage":5,"firstRun":true})").Code(), 4002);
}

// Adding all runs the same list without paging and sends the remaining row ids to "doc
// tableAddAll". Of the three rows the first is not selectable and the third is already held, so
// just kItem1 may be sent.
TEST_F(SelectionLists, AddingTheWholeList) {
  Param(56070, R"({"queryselect":"sl ids","saveTableColumn":"id_obj_mem"})");
  db_->Exec("insert into object_relation_count (id_obj_own, id_prmt, id_obj_mem) values ($1, 56070, $2)", {kDoc, kItem2});
  // Replaces the body of the source for this test, so that one row of each kind is present: not
  // selectable, free and held.
  db_->Exec("update sys_sql set body = $1 where name = 'sl ids'",
            {R"(select id, "Имя" from (values ('{"id":"n1","notselectable":true}', 'Недоступный', 1),
      ('56100000-0000-4000-8000-000000000001', 'Первый', 2), ('56100000-0000-4000-8000-000000000002', 'Второй', 3))
      v(id, "Имя", n) order by n)"});
  auto r = As("POST", "/api/v2/doc/addAll", std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"56070"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  auto sent = boost::json::parse(db_->Calls("doc tableAddAll").back());
  EXPECT_EQ(Json(sent.at("id_row")), std::string(R"([")") + kItem1 + R"("])");
  // With no source configured the list fails, and this route answers with its own code and message
  // in place of the list's 4002.
  db_->Exec("update parameter set config = '{}' where id_prmt = 56070");
  r = As("POST", "/api/v2/doc/addAll", std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"56070"})");
  EXPECT_EQ(Json(r.body), R"({"code":4000,"msg":"Ошибка при массовом изменении"})");
}

TEST_F(SelectionLists, QueryListsAndAddMenus) {
  // A query list: the SQL that pquery.get_query answers for the configuration's id_prmt.
  Param(56080, R"({"id_prmt":777,"query":[1],"queryselect":"Список операторов"})");
  // The scripted answer is itself SQL with a named parameter. Getting kOrg back shows that
  // generated SQL receives the same bindings as a titled source.
  db_->ScriptResult("pquery.get_query", R"("select 'q1' as id, :id_grown::text as \"Организация\"")");
  auto r = List(56080, R"({"currentPage":1,"perPage":5})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Cells(r.Result().as_object(), "c1"), std::vector<std::string>{std::string(R"({"value":")") + kOrg + "\"}"});
  EXPECT_EQ(db_->Calls("pquery.get_query").back(), R"({"x": null, "id_prmt": 777})");
  // The database's own message must reach the errors of the answer. A null instead of SQL, tried
  // below, fails with the same code.
  db_->ScriptRaise("pquery.get_query", "нет запроса", "42000");
  r = List(56080, R"({"currentPage":1,"perPage":5})");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Errors(), std::vector<std::string>{"нет запроса"});
  db_->ScriptNull("pquery.get_query");
  EXPECT_EQ(List(56080, R"({"currentPage":1,"perPage":5})").Code(), 4002);

  // An add menu: its text names the title; the item's manualReloadList decides a first run.
  const std::string menu = R"({"queryselect":"Список операторов","buttonAddMenu":[{"id":"add","manualReloadList":true}]})";
  // The menu's text is run with the posted buttonAddId even if no menu item has that id. Without a
  // matching item there is no manualReloadList setting, so the rows come at once.
  auto list = Page(56081, menu, R"({"currentPage":1,"perPage":2,"buttonAddId":"x"})");
  EXPECT_EQ(Ids(list), (std::vector<std::string>{kItem1, kItem2}));
  EXPECT_EQ(LastArg("Запрос для buttonAddMenu", "buttonAdd"), "x");
  EXPECT_EQ(LastArg("Запрос для buttonAddMenu", "id_prmt"), "56081");
  list = Page(56081, menu, R"({"currentPage":1,"perPage":2,"buttonAddId":"add","firstRun":true})");
  EXPECT_EQ(list.at("manualReload"), true);
  EXPECT_EQ(list.at("items").as_array().size(), 0u);
  // The title answered by the menu text may again start with "=", and then it is resolved once
  // more; the 40 rows are those of "sl items".
  db_->ScriptResult("Запрос для buttonAddMenu", R"("=case sl")");
  list = Page(56081, menu, R"({"currentPage":1,"perPage":2,"buttonAddId":"x"})");
  EXPECT_EQ(list.at("totalRows"), 40);
  db_->ScriptRaise("Запрос для buttonAddMenu", "сбой меню", "42000");
  EXPECT_EQ(List(56081, R"({"currentPage":1,"perPage":2,"buttonAddId":"x"})").Errors(),
            std::vector<std::string>{"сбой меню"});
}

TEST_F(SelectionLists, InfoDecoding) {
  // Replaces the text that processes an info source with one that returns the SQL unchanged and
  // records its bindings, so the test can read the context that was passed.
  SetText("dbpg processing_sys_sql", R"(select :__sysSQL__ as sql from (select public.test_stub('dbpg processing_sys_sql',
    jsonb_build_object('id_obj', :id_obj, 'id_serv', :id_serv, 'id_prmt', :id_prmt, 'id_obj_rlt_cnt', :id_obj_rlt_cnt,
      'id_grown', :id_grown, 'userId', :userId, 'id_col', :id_col))) s)");
  Param(56082, R"({"id_prmt":5,"queryinfodecoding":"=case info"})");
  // A document given as a plain number is taken as a service id: it is bound as id_serv and id_obj
  // stays empty. The row and organisation of the body arrive as id_obj_rlt_cnt and id_grown, and
  // id_prmt is the parameter of the path, not the 5 of its configuration.
  auto r = List(56082, R"({"currentPage":1,"perPage":5,"id_row":"r7","id_org":"o9"})", "42");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Cells(r.Result().as_object(), "c1"), std::vector<std::string>{R"({"value":"Расшифровка"})"});
  auto ctx = boost::json::parse(db_->Calls("dbpg processing_sys_sql").front()).as_object();
  EXPECT_EQ(ctx.at("id_serv"), 42);
  EXPECT_EQ(ctx.at("id_obj"), "");
  EXPECT_EQ(ctx.at("id_prmt"), 56082);
  EXPECT_EQ(ctx.at("id_obj_rlt_cnt"), "r7");
  EXPECT_EQ(ctx.at("id_grown"), "o9");
  EXPECT_EQ(ctx.at("userId"), boost::json::value(user_));
  EXPECT_EQ(ctx.at("id_col"), 0);
  db_->ClearCalls();
  Param(56083, R"({"queryinfodecoding":"sl info range"})");
  // With a uuid document the roles are reversed, so id_serv is 0 and id_obj is set. The number
  // after the underscore still reaches the source.
  r = Table("56060", R"({"currentPage":1,"perPage":5,"id_col":"56083_3"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Cells(r.Result().as_object(), "c1"), std::vector<std::string>{R"({"value":"3"})"});
  ctx = boost::json::parse(db_->Calls("dbpg processing_sys_sql").front()).as_object();
  EXPECT_EQ(ctx.at("id_serv"), 0);
  EXPECT_EQ(ctx.at("id_obj"), kDoc);
}

// Generated lists over root classes 5601 and 5602 (system-wide), objects in the document's
// organisation and another.
class GeneratedLists : public SelectionLists {
protected:
  // The base setup has to run first, because it opens the workspace and inserts the document whose
  // organisation the objects refer to.
  void SetUp() override {
    SelectionLists::SetUp();
    db_->Exec(R"(insert into classification (id_cls, name, system_wide) values (5601, 'Первый', false), (5602, 'Второй', true))");
    // The rows cover the choices of the column builder: names in capitals, a parameter owned by
    // another (56104) and the class attribute (56105), which must both stay out, a date with its
    // own format, and a null configuration. Class 5602 has its date before its name, the opposite
    // of 5601.
    db_->Exec(R"(insert into parameter (id_prmt, id_cls, id_prmt_own, tbl_prmt, attr_prmt, id_dct_type, name, ord, config) values
      (56101, 5601, null, 'object', 'name', 14976, 'Имя', '1', '{"ref":true}'),
      (56102, 5601, null, 'OBJECT', 'Code', 14976, 'Код', '2', '{}'),
      (56103, 5601, null, 'object', 'day_doc', 16060, 'Дата', '3', '{"format":"yyyy"}'),
      (56104, 5601, 56101, 'object', 'code_cond', 14976, 'Чужой', '4', '{}'),
      (56105, 5601, null, 'object', 'id_cls', 14962, 'Класс', '5', '{}'),
      (56111, 5602, null, 'object', 'day_doc', 16060, 'Дата2', '1', '{}'),
      (56112, 5602, null, 'object', 'name', 14976, 'Имя2', '2', null))");
    // Only the first object belongs to kOrg. The second must stay hidden, while the third is
    // visible through its system-wide class.
    db_->Exec(R"(insert into object (id_obj, id_cls, act, name, code, day_doc, id_grown, sort) values
      ('56200000-0000-4000-8000-000000000001', 5601, 1, 'А1', 'к1', '2024-05-06', $1, 1),
      ('56200000-0000-4000-8000-000000000002', 5601, 1, 'А2', 'к2', '2025-05-06', gen_random_uuid(), 2),
      ('56200000-0000-4000-8000-000000000003', 5602, 1, 'Б1', 'к3', '2026-05-06', gen_random_uuid(), 3))",
              {kOrg});
  }
};

TEST_F(GeneratedLists, FaceSelect) {
  // The second face has no caption and takes the one in namePrmt.
  const std::string faces = R"({"id_cls_root":[5601,5602],"namePrmt":"Имя параметра",
    "face":[{"value":"o.name","caption":"Имя"},{"value":"o.code"}]})";
  auto list = Page(56090, faces, R"({"currentPage":1,"perPage":5})");
  std::vector<std::string> captions;
  for (const auto& f : list.at("fields").as_array()) captions.emplace_back(f.at("caption").as_string());
  EXPECT_EQ(captions, (std::vector<std::string>{"Имя", "Имя параметра"}));
  // Only the document's organisation unless the class is system-wide.
  EXPECT_EQ(Cells(list, "c1"), std::vector<std::string>{R"({"value":"А1"})"});
  // The face list asks this function whether the classes are system-wide, so scripting "true"
  // opens all three objects at once. Their codes all contain "к", which makes the next search
  // match 3.
  db_->ScriptResult("pkls.get_system_wide", "true");
  list = Page(56090, faces, R"({"currentPage":1,"perPage":5,"filter":"к"})");
  EXPECT_EQ(list.at("totalRows"), 3);
  list = Page(56090, faces, R"({"currentPage":1,"perPage":5,"filter":"к3"})");
  EXPECT_EQ(Cells(list, "c1"), std::vector<std::string>{R"({"value":"Б1"})"});
  EXPECT_EQ(Columns("sl items"), "");  // no title: no cache written anywhere
}

TEST_F(GeneratedLists, ClassUnion) {
  const std::string roots = R"({"id_cls_root":[5601,5602]})";
  auto list = Page(56091, roots, R"({"currentPage":1,"perPage":5})");
  std::vector<std::string> captions;
  for (const auto& f : list.at("fields").as_array()) captions.emplace_back(f.at("caption").as_string());
  // Three columns for two classes: attributes that both share fall into one column under the
  // caption of 5601, so "Дата2" and "Имя2" do not appear.
  EXPECT_EQ(captions, (std::vector<std::string>{"Имя", "Код", "Дата"}));
  const auto& rows = list.at("items").as_array();
  ASSERT_EQ(rows.size(), 2u);
  // Class 5601 in the document's organisation: the name with its ref, the code, the year.
  EXPECT_EQ(Json(rows[0].at("c1")),
            R"({"opt":{"ref":"56200000-0000-4000-8000-000000000001"},"ref":"56200000-0000-4000-8000-000000000001",)"
            R"("value":"А1"})");
  EXPECT_EQ(Json(rows[0].at("c2")), R"({"value":"к1"})");
  // The "yyyy" format belongs to the date parameter of 5601 alone; the date of 5602 is written as
  // day, month and year.
  EXPECT_EQ(Json(rows[0].at("c3")), R"({"value":"2024"})");
  // The system-wide class 5602, everywhere: no code, its own date and name under theirs.
  EXPECT_EQ(Json(rows[1].at("c1")), R"({"value":"Б1"})");
  EXPECT_EQ(Json(rows[1].at("c2")), R"({"value":null})");
  EXPECT_EQ(Json(rows[1].at("c3")), R"({"value":"06.05.2026"})");
  // A search over the generated columns; adding all takes every id.
  list = Page(56091, roots, R"({"currentPage":1,"perPage":5,"filter":"б"})");
  EXPECT_EQ(Ids(list), std::vector<std::string>{"56200000-0000-4000-8000-000000000003"});

  // The first root class lacking an attribute keeps its name, caption and cells.
  list = Page(56091, R"({"id_cls_root":[5602,5601]})", R"({"currentPage":1,"perPage":5})");
  captions.clear();
  for (const auto& f : list.at("fields").as_array()) captions.emplace_back(f.at("caption").as_string());
  EXPECT_EQ(captions, (std::vector<std::string>{"Дата", "Имя", "Код"}));
  EXPECT_EQ(Cells(list, "c3"), (std::vector<std::string>{R"({"value":null})", R"({"value":"к1"})"}));

  // A failing attribute query fails the list; a column configuration of the wrong kind too.
  db_->Exec("alter table parameter rename column ord to ord_x");
  auto r = List(56091, R"({"currentPage":1,"perPage":5})");
  db_->Exec("alter table parameter rename column ord_x to ord");
  EXPECT_EQ(r.Code(), 4002);
  EXPECT_EQ(r.Errors().size(), 1u);
  // "ref" must be a boolean; a text there fails the whole list and is not read as false.
  db_->Exec(R"(update parameter set config = '{"ref":"yes"}' where id_prmt = 56102)");
  EXPECT_EQ(List(56091, R"({"currentPage":1,"perPage":5})").Code(), 4002);
}

// The same visibility applies as when the list is shown: the one 5601 object of the document's
// organisation and the system-wide 5602 object, in the order of the root classes.
TEST_F(GeneratedLists, AddingAllOfAGeneratedList) {
  Param(56092, R"({"id_cls_root":[5601,5602]})");
  auto r = As("POST", "/api/v2/doc/addAll", std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"56092"})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Json(boost::json::parse(db_->Calls("doc tableAddAll").back()).at("id_row")),
            R"(["56200000-0000-4000-8000-000000000001","56200000-0000-4000-8000-000000000003"])");
}

// Two connections for many lists at once: if a list kept one connection while waiting for a
// second, two lists could block each other for good.
class SelectionListsSmallPool : public SelectionLists {
protected:
  void SetUp() override { Start(2); }
};

// The parameter is stored before the threads start, so they only post requests. Each thread takes
// its own copy of i and writes its own element of codes, which needs no lock. The initial -1 would
// reveal a request that never stored its code.
TEST_F(SelectionListsSmallPool, ListsSideBySideAllFinish) {
  Param(56010, R"({"queryselect":"sl items"})");
  std::vector<std::thread> threads;
  std::vector<int64_t> codes(16, -1);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { codes[i] = List(56010, R"({"currentPage":1,"perPage":5,"filter":"1"})").Code(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes, std::vector<int64_t>(16, 0));
  auto pool = dbpg::GetPool("main");
  ASSERT_TRUE(pool);
  EXPECT_LE((*pool)->OpenConnections(), 2);
  // After all threads have joined every open connection must be idle again; a difference would
  // mean that a list kept one.
  EXPECT_EQ((*pool)->IdleConnections(), (*pool)->OpenConnections());
}

}  // namespace
}  // namespace tarvik::testing
