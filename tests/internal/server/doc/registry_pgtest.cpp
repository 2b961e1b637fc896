// The registry page through both route tables: the statement built from the fixture's column
// definitions runs on the fixture database; what the five texts got, the page, the totals, the
// filters, the cells and the refusals.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/internal/server/doc/registry_kit.h"

namespace tarvik::testing {
namespace {

// Gives the page tests a suite name of their own on the kit's default of four connections.
class RegistryPage : public RegistryKit {};

TEST_F(RegistryPage, RefusesBadClassIdsAndBodies) {
  for (const auto& base : kBothVersions) {
    auto r = Page("{}", base, "abc");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(Json(r.body), R"({"code":4005,"msg":"Неправильный идентификатор класса"})");
    auto bad = Page("x", base);
    EXPECT_EQ(bad.Code(), 4006);
    EXPECT_EQ(bad.Errors().size(), 1u);
    // A number sent as a string is refused, not converted.
    EXPECT_EQ(Page(R"({"perPage":"50"})", base).Code(), 4006);
  }
  // None of the refused requests got as far as asking for the column definitions.
  EXPECT_TRUE(db_->Calls(kDefinitions).empty());
}

TEST_F(RegistryPage, TheAnswerAndWhatTheTextsGot) {
  Docs(1, 3);
  db_->ScriptResult(kExport, R"({"export":true})");
  // The items and fields in the body are what an export would use; for a page they must leave no
  // trace in the answer.
  auto r = Page(R"({"currentPage":1,"perPage":50,"items":[{"x":1}],"fields":[{"key":"zz"}]})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& res = r.Result().as_object();
  EXPECT_EQ(Json(res.at("caption")), R"("Договоры")");
  // Fields come from the definitions. Only the column with sumReestr has a sum in its label, 1 + 2
  // + 3 = 6, and the flag column is given out as type "text".
  EXPECT_EQ(Json(res.at("fields")),
            R"([{"key":"c1","caption":"Номер","collapsable":false,"label":"Номер","idprmt":"901","sortable":true,"type":"text","visible":true},)"
            R"({"key":"c2","caption":"Сумма","collapsable":false,"label":"Сумма[br]∑[bs]6","idprmt":"902","sortable":true,"type":"number","visible":true},)"
            R"({"key":"c3","caption":"Текст","collapsable":false,"label":"Текст","idprmt":"903","sortable":true,"type":"text","visible":true},)"
            R"({"key":"c4","caption":"Подписан","collapsable":false,"label":"Подписан","idprmt":"904","sortable":true,"type":"text","visible":true}])");
  std::vector<std::string> keys;
  // Boost.JSON objects keep insertion order, so this compares the order of the keys as well as
  // their names.
  for (const auto& kv : res) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"caption", "fields", "items", "totalRows", "currentPage", "perPage", "sortBy",
                                            "sortDesc", "filter", "customFilter", "hardFilter", "org", "allowCreate",
                                            "allowExport", "firstRun", "presetId"}));
  // sortBy empty and the class not by its sort attribute: "c1" and the class's direction.
  EXPECT_EQ(Json(res.at("sortBy")), R"("c1")");
  EXPECT_EQ(res.at("sortDesc"), true);
  EXPECT_EQ(Codes(r), (std::vector<std::string>{"D-003", "D-002", "D-001"}));
  const auto& row = res.at("items").as_array()[0].as_object();
  // Docs writes no op_bool rows, and a missing flag reads as "Нет".
  EXPECT_EQ(Json(row.at("c4")), R"({"value":"Нет"})");
  EXPECT_EQ(Json(row.at("c2")), R"({"value":3})");
  EXPECT_EQ(res.at("allowCreate"), true);
  EXPECT_EQ(res.at("allowExport"), true);
  // The functions spell their arguments differently: id_cls or idCls, userid or userId. Each
  // spelling is compared exactly.
  EXPECT_EQ(Json(LastCall(kCreate)), R"({"id_cls":900,"userid":")" + user_ + R"("})");
  EXPECT_EQ(Json(LastCall(kExport)), R"({"id_cls":900})");
  EXPECT_EQ(Json(LastCall(kVisibility)), R"({"id_cls":900})");
  EXPECT_EQ(Json(LastCall(kDefinitions)), R"({"id_cls":900,"userId":")" + user_ + R"("})");
  EXPECT_EQ(Json(LastCall(kDefault)), R"({"idCls":900,"userId":")" + user_ + R"("})");
}

TEST_F(RegistryPage, PagesAndTotals) {
  Docs(1, 120);
  const std::string sorted = R"("sortBy":"c1","sortDesc":false)";
  auto first = Page(R"({"currentPage":1,"perPage":50,)" + sorted + "}");
  EXPECT_EQ(Codes(first), Range(1, 50));
  EXPECT_EQ(Total(first), 120);  // from the count statement: the page itself holds 50
  // Page three of fifty skips 100 rows and holds the remaining twenty.
  auto third = Page(R"({"currentPage":3,"perPage":50,)" + sorted + "}");
  EXPECT_EQ(Codes(third), Range(101, 120));
  EXPECT_EQ(Total(third), 120);
  EXPECT_EQ(third.Result().at("currentPage"), 3);
  // With act = 2 the last thirty documents leave the registry, and ninety remain.
  db_->Exec("update object set act = 2 where id_cls = 900 and sort > 90");
  // Page three would now begin after row 100 of ninety, so the answer falls back to page one and
  // says so in currentPage.
  auto past = Page(R"({"currentPage":3,"perPage":50,)" + sorted + "}");
  EXPECT_EQ(past.Result().at("currentPage"), 1);
  EXPECT_EQ(Codes(past), Range(1, 50));
  EXPECT_EQ(Total(past), 90);
  // A page size of zero is no error: it gives no items and a total of 0, although ninety rows
  // match.
  auto none = Page(R"({"currentPage":1,"perPage":0,)" + sorted + "}");
  EXPECT_TRUE(none.Result().at("items").as_array().empty());
  EXPECT_EQ(Total(none), 0);
  auto negative = Page(R"({"currentPage":2,"perPage":-5,)" + sorted + "}");
  EXPECT_EQ(negative.Code(), 0);
  EXPECT_TRUE(negative.Result().at("items").as_array().empty());
  // Both numbers are the largest int64, so a plain multiplication for the offset would overflow.
  // The expected answer is page one with all ninety rows.
  auto huge = Page(R"({"currentPage":9223372036854775807,"perPage":9223372036854775807,)" + sorted + "}");
  EXPECT_EQ(huge.Result().at("currentPage"), 1);
  EXPECT_EQ(Codes(huge).size(), 90u);
}

TEST_F(RegistryPage, SearchAndOrder) {
  Docs(1, 5);
  db_->Exec("update op_vl set vl = 'O''Brien' where id_prmt = 903 and vl = 'текст 2'");
  db_->Exec("update op_vl set vl = 'xAyyB' where id_prmt = 903 and vl = 'текст 4'");
  // The star spans any run of characters and case does not matter: "a*b" finds "xAyyB".
  auto a = Page(R"({"currentPage":1,"perPage":50,"filter":"a*b"})");
  EXPECT_EQ(Codes(a), (std::vector<std::string>{"D-004"}));
  EXPECT_EQ(Total(a), 1);
  // The apostrophe arrives as part of the value and must not end a literal in the statement.
  EXPECT_EQ(Codes(Page(R"({"currentPage":1,"perPage":50,"filter":"O'Brien"})")), (std::vector<std::string>{"D-002"}));
  // A lone percent sign finds all five rows, though no cell contains one.
  EXPECT_EQ(Codes(Page(R"({"currentPage":1,"perPage":50,"filter":"%"})")).size(), 5u);
  // The third column orders: texts.
  auto c3 = Page(R"({"currentPage":1,"perPage":50,"sortBy":"c3","sortDesc":false})");
  // Latin texts come before Cyrillic ones: O'Brien and xAyyB, then "текст 1", "текст 3" and "текст
  // 5".
  EXPECT_EQ(Codes(c3), (std::vector<std::string>{"D-002", "D-004", "D-001", "D-003", "D-005"}));
  // Sorting by the sort attribute: sortBy stays empty, the rows follow o.sort.
  db_->Exec("update classification set sort_by_sort = true, sort_desc = false where id_cls = 900");
  // Reverses the attribute against the code: D-001 gets 9 and D-005 gets 5, so ascending order now
  // begins with D-005.
  db_->Exec("update object set sort = 10 - sort where id_cls = 900");
  auto bySort = Page(R"({"currentPage":1,"perPage":50,"sortBy":""})");
  EXPECT_EQ(Json(bySort.Result().at("sortBy")), R"("")");
  EXPECT_EQ(Codes(bySort), (std::vector<std::string>{"D-005", "D-004", "D-003", "D-002", "D-001"}));
}

TEST_F(RegistryPage, CustomFilters) {
  Docs(1, 12);
  // Three special texts: one that contains a comparison sign, one with no row at all, and one that
  // is empty.
  db_->Exec("update op_vl set vl = '>10 шт' where id_prmt = 903 and vl = 'текст 3'");
  db_->Exec("delete from op_vl where id_prmt = 903 and vl = 'текст 7'");
  db_->Exec("update op_vl set vl = '' where id_prmt = 903 and vl = 'текст 8'");
  // The key is a column's label and the text its condition. Both go into the JSON unescaped, so
  // they must not contain quotes or backslashes. No direction is sent, and the rows come back
  // ascending.
  auto body = [](const std::string& key, const std::string& text) {
    return R"({"currentPage":1,"perPage":50,"sortBy":"c1","customFilter":{")" + key + R"(":")" + text + R"("}})";
  };
  // The label may carry a sum, here 78 for 1 to 12. The column is found by the part before [br],
  // so a key taken from the shown header still works after the sum has changed.
  EXPECT_EQ(Codes(Page(body("Сумма[br]∑[bs]78", ">10"))), (std::vector<std::string>{"D-011", "D-012"}));
  EXPECT_EQ(Codes(Page(body("Сумма", "<= 2"))), (std::vector<std::string>{"D-001"}));  // "<" then "= 2"
  EXPECT_EQ(Codes(Page(body("Сумма", ">abc"))).size(), 12u);  // no digit: no condition
  // In a text column the sign does not compare: "текст 11" and "текст 12" stay out, and both rows
  // found contain "10".
  EXPECT_EQ(Codes(Page(body("Текст", ">10"))), (std::vector<std::string>{"D-003", "D-010"}));
  // The word for empty is matched in either case, and covers a missing row as well as an empty
  // text.
  EXPECT_EQ(Codes(Page(body("Текст", "=ПУСТО"))), (std::vector<std::string>{"D-007", "D-008"}));
  // The opposite of the line above: twelve documents less those two.
  EXPECT_EQ(Codes(Page(body("Текст", "!=пусто"))).size(), 10u);
  EXPECT_EQ(Codes(Page(body("Подписан", "Нет"))).size(), 12u);
  // An unknown column in a custom filter fails the whole request and is named in the error.
  auto unknown = Page(body("Нет такой", "x"));
  EXPECT_EQ(unknown.Code(), 4000);
  EXPECT_EQ(unknown.Msg(), "Ошибка при загрузке реестра");
  EXPECT_EQ(unknown.Errors(), (std::vector<std::string>{"фильтр по неизвестной колонке реестра: Нет такой"}));
}

TEST_F(RegistryPage, HardFiltersAndTheDefaultOfAFirstRun) {
  Docs(1, 12);
  const std::string item = R"([{"condition":"contains","type":"text","value":"1"}])";
  // Unlike a custom filter, a hard filter on an unknown column is dropped without an error. It is
  // gone from the echoed filter too, where colComparer has been filled in with false.
  auto r = Page(R"({"currentPage":1,"perPage":50,"sortBy":"c1","hardFilter":{"Номер":)" + item + R"(,"Нет":)" + item + "}}");
  EXPECT_EQ(Codes(r), (std::vector<std::string>{"D-001", "D-010", "D-011", "D-012"}));
  EXPECT_EQ(Json(r.Result().at("hardFilter")), R"({"Номер":[{"condition":"contains","type":"text","value":"1","colComparer":false}]})");

  // A first run without a default row stays a first run.
  EXPECT_EQ(Page(R"({"currentPage":1,"perPage":50,"firstRun":true})").Result().at("firstRun"), true);
  // "01" occurs in D-001, D-010, D-011 and D-012; of these only D-010 has a text ending in "0".
  // The default's second condition therefore decides the result.
  db_->ScriptResult(kDefault, R"({"filter":{"Номер":[{"condition":"contains","type":"text","value":"01"}],)"
                              R"("Текст":[{"condition":"end-with","type":"text","value":"0"}]},"preset":"P-7"})");
  auto first = Page(R"({"currentPage":1,"perPage":50,"sortBy":"c1","firstRun":true,"hardFilter":{"Номер":)" + item + "}}");
  ASSERT_EQ(first.Code(), 0) << Json(first.body);
  EXPECT_EQ(Codes(first), (std::vector<std::string>{"D-010"}));
  // Once a default has been taken over, the answer clears the flag; its two columns are echoed as
  // the hard filter.
  EXPECT_EQ(first.Result().at("firstRun"), false);
  EXPECT_EQ(Json(first.Result().at("presetId")), R"("P-7")");
  EXPECT_EQ(first.Result().at("hardFilter").as_object().size(), 2u);
  // Not a first run: the default is read but not taken over.
  auto later = Page(R"({"currentPage":1,"perPage":50,"sortBy":"c1"})");
  EXPECT_EQ(Codes(later).size(), 12u);
  // Four requests so far and four reads: the default is fetched whether or not it will be used.
  EXPECT_EQ(db_->Calls(kDefault).size(), 4u);
  // A default that is no filter is ignored; the preset is taken all the same.
  db_->ScriptResult(kDefault, R"({"filter":"nonsense","preset":"P-8"})");
  auto odd = Page(R"({"currentPage":1,"perPage":50,"firstRun":true})");
  EXPECT_EQ(Codes(odd).size(), 12u);
  EXPECT_EQ(Json(odd.Result().at("presetId")), R"("P-8")");
  // Since the default is read each time, its failure ends even a request that is no first run. The
  // error shown is the server's own text, not the database's.
  db_->ScriptRaise(kDefault, "нет");
  auto failed = Page(R"({"currentPage":1,"perPage":50})");
  EXPECT_EQ(failed.Errors(), (std::vector<std::string>{"возникла ошибка при получении сложного фильтра по-умолчанию"}));
}

TEST_F(RegistryPage, TheCreateButton) {
  struct Case {
    std::string script;  // empty: scripted NULL, no row
    bool allow;
    std::string org;
  };
  // A "-1" forbids creation, "0" allows it and keeps the posted organisation, and an id allows it
  // and replaces that organisation. A null inside the result and no result at all both forbid it.
  const Case cases[] = {
      {R"({"q3":"-1"})", false, "posted"},
      {R"({"q3":"0"})", true, "posted"},
      {R"({"q3":"0a900000-0000-4000-8000-0000000000c3"})", true, "0a900000-0000-4000-8000-0000000000c3"},
      {R"({"q3":null})", false, "posted"},
      {"", false, "posted"},
  };
  for (const auto& c : cases) {
    // ScriptNull is needed for the last case, as an empty string is not JSON that could be
    // scripted.
    if (c.script.empty())
      db_->ScriptNull(kCreate);
    else
      db_->ScriptResult(kCreate, c.script);
    auto r = Page(R"({"currentPage":1,"perPage":5,"org":"posted"})");
    EXPECT_EQ(r.Result().at("allowCreate"), c.allow) << c.script;
    EXPECT_EQ(Json(r.Result().at("org")), Json(boost::json::value(c.org))) << c.script;
  }
  db_->ScriptNull(kExport);
  EXPECT_EQ(Page(R"({"perPage":5})").Result().at("allowExport"), false);
}

TEST_F(RegistryPage, Cells) {
  // The kit's four columns go, so that the numbering of the cells starts from the definitions
  // below.
  db_->Exec("delete from test_registry_definitions");
  // With ref the cell also carries the document's own id as value_id, and the style is copied into
  // each cell.
  Define(1, "Номер", 14976, 901, "object", "code", R"({"ref":true,"style":{"color":"red"}})");
  Define(2, "Файл", 1500029, 905, "op_file", "filename");
  Define(3, "Фото", 1500049, 906, "op_vl", "vl");
  // A computed column has its SQL in the options; there the alias o stands for the document's row.
  Define(4, "Голый", 1500029, 907, "reestr", "", R"({"queryReestr":"select f.filename from op_file f where f.id_obj = o.id_obj and f.id_prmt = 915"})");
  // The face expression is evaluated on the related document, so the cell shows that document's
  // code.
  Define(5, "Контрагент", 14997, 908, "object_relation", "", R"({"ref":true,"face":[{"value":"o.code"}]})");
  Docs(1, 2);
  const std::string file = db_->Scalar("insert into linked_files (orig_file_name) values ('Отчёт.pdf') returning id::text");
  const std::string doc1 = db_->Scalar("select id_obj::text from object where id_cls = 900 and sort = 1");
  const std::string doc2 = db_->Scalar("select id_obj::text from object where id_cls = 900 and sort = 2");
  // The same file is linked twice, once with its id in upper case, and the second document gets a
  // text that is no id at all. That tests how file names are looked up.
  db_->Exec("insert into op_file values ($1::uuid, 905, $2), ($1::uuid, 915, upper($2)), ($3::uuid, 915, 'no-such-file')",
            {doc1, file, doc2});
  db_->Exec("insert into op_vl values ($1::uuid, 906, 'photo-1')", {doc1});
  db_->Exec("insert into object_relation values ($1::uuid, 908, $2::uuid)", {doc1, doc2});
  auto r = Page(R"({"currentPage":1,"perPage":50,"sortBy":"c1","sortDesc":false})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  const auto& items = r.Result().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // The upper-case id still finds "Отчёт.pdf" and is returned as stored. The photo column gives a
  // value_id without a value.
  EXPECT_EQ(Json(items[0]), R"({"c1":{"style":{"color":"red"},"value":"D-001","value_id":")" + doc1 +
                                R"("},"c2":{"value":"Отчёт.pdf","value_id":")" + file +
                                R"("},"c3":{"value_id":"photo-1"},"c4":{"value":"Отчёт.pdf","value_id":")" +
                                db_->Scalar("select upper($1)", {file}) + R"("},"c5":{"value":"D-002","value_id":")" +
                                doc2 + R"("},"id":{"value":")" + doc1 + R"("}})");
  // An id that leads to no file yields an empty name, not a failed page.
  EXPECT_EQ(Json(items[1].at("c4")), R"({"value":"","value_id":"no-such-file"})");
  // Without a relation the value is null and there is no value_id.
  EXPECT_EQ(Json(items[1].at("c5")), R"({"value":null})");
}

TEST_F(RegistryPage, OrganisationsAndVisibility) {
  Docs(1, 60);
  Docs(101, 130, kHiddenOrg);
  // The fragment is added to the registry's statement, where :id_cls_obj must be bound while the
  // ::uuid cast after it is left alone.
  db_->ScriptResult(kVisibility, R"({"fragment":" and o.sort % 2 = 0 and :id_cls_obj::uuid is not null"})");
  auto r = Page(R"({"currentPage":1,"perPage":10,"sortBy":"c1","sortDesc":false})");
  ASSERT_EQ(r.Code(), 0) << Json(r.body);
  EXPECT_EQ(Codes(r), (std::vector<std::string>{"D-002", "D-004", "D-006", "D-008", "D-010", "D-012", "D-014", "D-016",
                                                "D-018", "D-020"}));
  // Half of the sixty visible documents; the even ones among the thirty hidden documents are not
  // counted.
  EXPECT_EQ(Total(r), 30);  // the total sees the fragment too
  // A caller with access to no organisation gets an empty page and code 0, not an error.
  db_->Exec("delete from test_access_orgs");
  auto none = Page(R"({"currentPage":1,"perPage":10})");
  ASSERT_EQ(none.Code(), 0) << Json(none.body);
  EXPECT_TRUE(none.Result().at("items").as_array().empty());
  EXPECT_EQ(Total(none), 0);
  db_->Exec("insert into test_access_orgs values ($1::uuid, $2::uuid, $3::uuid)", {user_, kClassObj, kHiddenOrg});
  // The access row now names the other organisation, whose numbers 101 to 130 include fifteen even
  // ones.
  EXPECT_EQ(Total(Page(R"({"currentPage":1,"perPage":10})")), 15);
  Define(9, "Плохой", 14976, 909, "op_vl", "vl", "{");
  auto bad = Page(R"({"currentPage":1,"perPage":10})");
  EXPECT_EQ(bad.Code(), 4000);
  EXPECT_EQ(bad.Msg(), "Ошибка при загрузке реестра");
  // The broken column is still defined, yet the error is about the class name, so the name is read
  // before the columns are built.
  db_->Exec("delete from classification where id_cls = 900");
  EXPECT_EQ(Page("{}").Errors(), (std::vector<std::string>{"возникла ошибка при получении имени класса"}));
}

TEST_F(RegistryPage, RequestTextsStayValues) {
  Docs(1, 3);
  // The escaped quote here is C++ syntax, so the stored text has a bare quote; the raw string in
  // the loop keeps its backslash because it goes into JSON.
  db_->Exec("update op_vl set vl = 'x\" or 1=1 --' where id_prmt = 903 and vl = 'текст 1'");
  // Texts that look like SQL or like named parameters. Joined into the statement, or scanned for
  // names after insertion, they would change its meaning; as bound values they are just text to
  // search for.
  for (const std::string v : {R"(x\" or 1=1 --)", ":__hf1", ":userId", ":__rorgs", "'; drop table object; --"}) {
    auto search = Page(R"({"currentPage":1,"perPage":50,"filter":")" + v + R"("})");
    ASSERT_EQ(search.Code(), 0) << v << Json(search.body);
    // Only the first text occurs in a document, so it finds one row and the others find none.
    EXPECT_EQ(Codes(search).size(), v == R"(x\" or 1=1 --)" ? 1u : 0u) << v;
    auto custom = Page(R"({"currentPage":1,"perPage":50,"customFilter":{"Текст":")" + v + R"("}})");
    EXPECT_EQ(custom.Code(), 0) << v;
    // The same text as a column name: a custom filter answers 4000 for an unknown column, and the
    // hard filter below skips it.
    auto key = Page(R"({"currentPage":1,"perPage":50,"customFilter":{")" + v + R"(":"x"}})");
    EXPECT_EQ(key.Code(), 4000) << v;
    auto hard = Page(R"({"currentPage":1,"perPage":50,"hardFilter":{")" + v +
                     R"(":[{"condition":"contains","type":"text","value":"1"}],"Текст":[{"condition":"contains","type":"text","value":")" +
                     v + R"("}]}})");
    EXPECT_EQ(hard.Code(), 0) << v;
    auto sort = Page(R"({"currentPage":1,"perPage":50,"sortBy":")" + v + R"("})");
    // An unknown sort key does not fail the page: all three rows are still returned.
    EXPECT_EQ(Codes(sort).size(), 3u) << v;
  }
  // PostgreSQL text cannot hold a zero character, so this filter ends in an error answer.
  auto nul = Page(R"({"currentPage":1,"perPage":50,"filter":"a\u0000b"})");
  EXPECT_EQ(nul.Code(), 4000);
  // The documents are all still there after every text has been through each field.
  EXPECT_EQ(db_->Scalar("select count(*) from object where id_cls = 900"), "3");
}

TEST_F(RegistryPage, EveryKindRunsOnTheDatabase) {
  db_->Exec("delete from test_registry_definitions");
  // The options of column six list the key alone; the wording "Один" is found in this parameter's
  // own config.
  db_->Exec("insert into parameter (id_prmt, config) values (916, '{\"dict\":[{\"key\":\"1\",\"value\":\"Один\"}]}')");
  // Stored under the name that the last definition gives as its lateral query; :userId inside it
  // has to be bound as well.
  db_->Exec("insert into sys_sql (name, body) values ('тест латеральный', 'select :userId::text as who')");
  // One row for each kind of column the statement builder must handle, in the order of Define's
  // arguments apart from the position and id.
  const struct {
    const char* name;
    int64_t type;
    const char* tbl;
    const char* attr;
    const char* opt;
    int64_t dct;
  } defs[] = {
      {"Код", 14976, "object", "code", R"({"ref":true})", 0},
      {"День", 16060, "object", "day_doc", R"({"format":"dd.mm.yyyy"})", 16060},
      {"Лицо", 14976, "object", "id_grown", R"({"face":[{"value":"o.code"}]})", 0},
      {"Сумма", 14993, "op_num", "vl", R"({"sumReestr":true})", 0},
      {"Валюта", 14976, "op_vl", "vl", R"({"format":"currency"})", 0},
      {"Словарь", 14976, "op_vl", "vl", R"({"dict":[{"key":"1"}]})", 0},
      {"Текст", 14976, "op_text", "vl", "", 0},
      {"Выражение", 14976, "op_text", "vl", R"({"valueDynamic":"select :id_obj::text"})", 0},
      {"Файл", 1500029, "op_file", "filename", "", 0},
      {"Флаг", 1500027, "op_bool", "vl", "", 0},
      {"Время", 1500041, "op_time", "vl", "", 0},
      {"Момент", 1500044, "op_vl_dt", "vl", "", 0},
      {"Интервал", 1500043, "op_interval", "vl", "", 0},
      {"Связь", 14997, "object_relation", "", "", 0},
      {"Вычисляемое", 14976, "reestr", "",
       R"j({"queryReestr":"jsonb_build_object('value', l.who)","queryReestrTable":{"l":{"join":"left join lateral","query":"тест латеральный"}}})j",
       0},
  };
  int pos = 0;
  for (const auto& d : defs) {
    ++pos;
    // Ids follow the position, 911 to 925, and the inserts below use them as literals. A
    // definition added in the middle shifts those after it, so new ones belong at the end.
    Define(pos, d.name, d.type, 910 + pos, d.tbl, d.attr, d.opt, d.dct);
  }
  // The numbers and texts written here belong to 902 and 903, which no column uses in this test,
  // hence the separate inserts below.
  Docs(1, 3);
  db_->Exec("insert into op_time select id_obj, 921, '08:30:15' from object where id_cls = 900");
  // One interval with days, one without, and none for the third document.
  db_->Exec("insert into op_interval select id_obj, 923, '3 days 01:30' from object where id_cls = 900 and sort = 1");
  db_->Exec("insert into op_interval select id_obj, 923, '01:30' from object where id_cls = 900 and sort = 2");
  db_->Exec("insert into op_vl select id_obj, 916, '1' from object where id_cls = 900");
  db_->Exec("insert into op_num select id_obj, 914, sort from object where id_cls = 900");
  // A plain page, a search, a sort by date, and a second page sorted by "c16", which lies past the
  // fifteen columns. Each runs under both versions, so search and order are tried with every kind
  // present.
  for (const std::string body : {R"({"currentPage":1,"perPage":50})", R"({"currentPage":1,"perPage":50,"filter":"D"})",
                                 R"({"currentPage":1,"perPage":50,"sortBy":"c2"})", R"({"currentPage":2,"perPage":2,"sortBy":"c16"})"}) {
    for (const auto& base : kBothVersions) {
      auto r = Page(body, base);
      ASSERT_EQ(r.Code(), 0) << body << Json(r.body);
      EXPECT_EQ(r.Result().at("fields").as_array().size(), 15u);
    }
  }
  auto r = Page(R"({"currentPage":1,"perPage":50,"sortBy":"c1","sortDesc":false})");
  const auto& row = r.Result().at("items").as_array()[0];
  EXPECT_EQ(Json(row.at("c11")), R"({"value":"08:30:15"})");
  // With days the time is written in full, "01:30:00"; without days, in the next check, the
  // seconds are dropped.
  EXPECT_EQ(Json(row.at("c13")), R"({"value":"3 days 01:30:00"})");
  EXPECT_EQ(Json(r.Result().at("items").as_array()[1].at("c13")), R"({"value":"01:30"})");
  EXPECT_EQ(Json(row.at("c6")), R"({"value":"Один"})");
  // The lateral query returned the caller's id, so the parameter inside the stored text was bound.
  EXPECT_EQ(Json(row.at("c15")), R"({"value":")" + user_ + R"("})");
  // Index 3 is the fourth column; its sum is 1 + 2 + 3 from the rows inserted under 914.
  EXPECT_EQ(Json(r.Result().at("fields").as_array()[3].at("label")), R"("Сумма[br]∑[bs]6")");
}

// The page fixture on two connections, so that parallel requests have to wait for one another.
class RegistrySmallPool : public RegistryPage {
protected:
  void SetUp() override { Start(2); }
};

// Sixteen requests compete for two connections. If a request kept one while waiting for another,
// two of them could block the pool for good and the test would never end.
TEST_F(RegistrySmallPool, SixteenRequestsOnTwoConnectionsEnd) {
  Docs(1, 30);
  std::vector<std::future<int64_t>> answers;
  for (int i = 0; i < 16; ++i)
    answers.push_back(std::async(std::launch::async, [this, i] {
      // Pages one to three in turn; thirty documents fill each of them with ten. The explicit
      // async policy matters, because deferred tasks would run one after another inside get.
      return Page(R"({"currentPage":)" + std::to_string(i % 3 + 1) + R"(,"perPage":10,"filter":"D"})").Code();
    }));
  // Waits for each answer in turn, and get also rethrows an exception from its thread.
  for (auto& a : answers) EXPECT_EQ(a.get(), 0);
}

}  // namespace
}  // namespace tarvik::testing
