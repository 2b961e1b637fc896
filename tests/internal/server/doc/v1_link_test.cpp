// Engine v1's date, parameter-name and link columns and the row-object column, built over plain
// column rows with faked lookups: their select items, joins, ids and keys, the table settings
// the row-object column writes, and its first-run defaults.

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/server/common/type_codes.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using common::kTypeLink;
using common::kTypeRowObject;
using tarvik::testing::BuildStatement;
using tarvik::testing::Column;
using tarvik::testing::FakeV1Lookups;
using tarvik::testing::Items;

// Each statement in these tests starts with this row, so the columns after it are the ones under
// test. Its type is 0 and its config is empty.
const ColumnRow kTable = Column("20000100", "Таблица", "", 0, "{}", "0");

// The three configs show which setting wins. With both a format and faces, the format gives one
// item and the faces are ignored. With faces alone, each face's raw value becomes its own item
// under the same alias. With neither, the date is shown as dd.mm.yyyy.
TEST(V1Links, DateColumns) {
  struct Case {
    std::string config, items;
  } cases[] = {
      {R"({"format":"dd.mm.yy","face":[{"value":"a"},{"value":"b"}]})",
       "\n, jsonb_build_object('value', to_char(orc.d1, 'dd.mm.yy')) as \"Дата\""},
      {R"({"face":[{"value":"a"},{"value":"b"}]})",
       "\n,jsonb_build_object('value', a) as \"Дата\"\n,jsonb_build_object('value', b) as \"Дата\""},
      {"{}", "\n, jsonb_build_object('value', to_char(orc.d1, 'dd.mm.yyyy')) as \"Дата\""},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    auto b = BuildStatement({kTable, Column("5003", "Дата", "d1", common::kTypeDate, c.config)}, db,
                            R"({"pseudoTree":["1"]})");
    EXPECT_EQ(Items(b), c.items) << c.config;
    // The second config yields two select items, yet the column's id must be listed a single time,
    // so the ids are not counted per face.
    EXPECT_EQ(b.build.q.ids, (std::vector<std::string>{"5003"})) << "id once";
    // The pseudoTree setting gives one tree head here. The next test passes the same setting with
    // other column types and expects none.
    EXPECT_EQ(b.build.q.treeHead.size(), 1u);
  }
}

// A parameter-name column looks its caption up through a subselect. The two tree-link columns add
// no select item, but they still register an id, a name and a search expression, so the lists
// below are longer than the items.
TEST(V1Links, ParameterNameAndHierarchicalLink) {
  FakeV1Lookups db;
  auto b = BuildStatement({kTable, Column("5004", "Параметр", "prmt", common::kTypeParamName),
                           Column("5005", "Узел", "struct1", common::kTypeTreeLink,
                                  R"({"face":[{"caption":"Раздел","id_prmt":"5055"},{"caption":"Второй"}]})"),
                           Column("5006", "Узел без граней", "struct1", common::kTypeTreeLink)},
                          db, R"({"pseudoTree":["1"]})");
  const auto& q = b.build.q;
  EXPECT_EQ(Items(b), "\n,jsonb_build_object('value', (select p1.name from p p1 where p1.id_prmt = orc.prmt), 'id', "
                      "orc.prmt) as \"Параметр\"");
  // The first face's id_prmt, 5055, takes the place of the column's own id 5005. The column
  // without faces falls back to its own id 5006 and its own name.
  EXPECT_EQ(q.ids, (std::vector<std::string>{"5004", "5055", "5006"}));
  EXPECT_EQ(q.names, (std::vector<std::string>{"\"Параметр\"", "\"Раздел\"", "\"Узел без граней\""}));
  EXPECT_EQ(q.search, (std::vector<std::string>{"\"Параметр\"->>'value'", "\"Раздел\"->>'value'",
                                                "\"Узел без граней\"->>'value'"}));
  // KeyToId and configs are looked up by the bare caption, while names and search hold it in
  // double quotes. Mixing the two forms would miss the entry.
  EXPECT_EQ(q.KeyToId().at("Раздел"), "5055");
  EXPECT_TRUE(q.configs.contains("Раздел"));
  // The second face has a caption but leaves no config behind: for a tree link just the first face
  // counts here.
  EXPECT_FALSE(q.configs.contains("Второй"));
  EXPECT_TRUE(q.treeHead.empty());
}

// The attribute, the config and the table's source together decide which shape a link takes. The
// case with the longer name guards against prefix matching: id_notobj1 reads parameter names
// through a subselect, while id_notobj1x must go the ordinary way and join object as o5010.
TEST(V1Links, LinkVariants) {
  struct Case {
    const char* what;
    std::string attr, config;
    // When set, the table is marked as a parameter table, which changes both the start of the
    // inner select and the from clause. The checks below therefore cut their common prefixes
    // differently.
    bool parameterSource;
    std::string items, from;
  } cases[] = {
      {"parameter names", "id_notobj1", "{}", false,
       "\n,jsonb_build_object('value', (select (select own.name|+'.' from p own where own.id_prmt = p.id_prmt_own)|+"
       "p.name from p where id_prmt = id_notobj1), 'id', (select (select own.name|+'.' from p own where own.id_prmt = "
       "p.id_prmt_own)|+p.name from p where id_prmt = id_notobj1)) as \"Ссылка\"",
       ""},
      {"a longer name is no variant", "id_notobj1x", "{}", false,
       "\n,jsonb_build_object('value', o5010.code_cond,'text-decoration', case when o5010.act = 2 then 'line-through' "
       "end, 'id', o5010.id_obj, 'IsAccessClass', pobj.is_access_class(:userId::uuid, o5010.id_obj)) as \"Ссылка\"",
       "\n left join object o5010 on (o5010.id_obj = orc.id_notobj1x)"},
      {"discript4", "discript4", "{}", false,
       "\n,jsonb_build_object('value', discript4, 'id', discript4) as \"Ссылка\"", ""},
      {"rows of a named text", "cnt", R"({"queryselect":"тест cnt"})", false,
       "\n,jsonb_build_object('id', cnt, 'value', (select \"Ссылка\" from (select v.id from t where x = "
       "orc.id_obj_rlt_cnt) d where id = cnt)) as \"Ссылка\"",
       ""},
      {"a dictionary entry", "id_dct_type", R"j({"face":[{"value":"upper(d.name)"}]})j", true,
       "\n,jsonb_build_object('value', upper(d5010.name), 'id', d5010.id_dct) as \"Ссылка\"",
       "\n left join d d5010 on (d5010.id_dct = p.id_dct_type)"},
      {"an owning parameter", "id_prmt_own", "{}", true,
       "\n,jsonb_build_object('value', ( select p_p.name from p p_p where p_p.id_prmt = p.id_prmt_own), 'id', "
       "p.id_prmt_own) as \"Ссылка\"",
       ""},
      {"the stored description", "discription", "{}", false,
       "\n,jsonb_build_object('value', orc.discription) as \"Ссылка\"", ""},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    // The fourth case names this text in its queryselect. Its :id_obj_rlt_cnt placeholder must
    // come out as the row's own column, orc.id_obj_rlt_cnt, inside the subselect that finds the
    // value by id.
    db.bodies["тест cnt"] = "select v.id from t where x = :id_obj_rlt_cnt";
    // A copy is changed, because kTable is shared by the other cases and tests.
    auto table = kTable;
    if (c.parameterSource) table.tblPrmt = "parameter";
    auto b = BuildStatement({table, Column("5010", "Ссылка", c.attr, kTypeLink, c.config)}, db);
    // An assertion, not an expectation: the text of a failed build has no dependable prefix to
    // cut, so the test stops here with the case's name.
    ASSERT_TRUE(b.statement.ok()) << c.what;
    // The fixed start of the select is dropped by its length, leaving the link's own item. That
    // start is thus not compared here, just skipped.
    const std::string items = c.parameterSource ? b.build.q.innerSelect.substr(std::string("select p.id_prmt::text id").size())
                                                : Items(b);
    EXPECT_EQ(items, c.items) << c.what;
    // For a parameter table the joins begin after the first "vl)" of the from clause. Otherwise
    // they follow the fixed object_relation_count part, whose trailing space is included in the
    // cut.
    const std::string from = c.parameterSource ? b.build.q.from.substr(b.build.q.from.find("vl)") + 3)
                                               : b.build.q.from.substr(std::string(" from object_relation_count orc ").size());
    EXPECT_EQ(from, c.from) << c.what;
    EXPECT_EQ(b.build.q.ids, (std::vector<std::string>{"5010"})) << c.what;
  }
}

// Three kinds of face are built in turn: a subselect that becomes a lateral join, plain
// expressions over the joined object, and a summed value with its own query table.
TEST(V1Links, LinkFaces) {
  FakeV1Lookups db;
  auto b = BuildStatement(
      {kTable, Column("5011", "Первая", "discription", common::kTypeText),
       Column("5012", "Вторая", "discription", common::kTypeText),
       Column("5010", "Договор", "id_obj_mem", kTypeLink,
              R"j({"face":[{"value":"(select o.name vl, o.id_obj as \"id\" from o where o.id_obj = o.id_obj)","ref":true,)j"
              R"("postfix":"#p","caption":"Договор"}]})")},
      db);
  const auto& q = b.build.q;
  // Inside the face's text each "o." turns into "o5010.", while the bare table name o after "from"
  // stays. The link is fourth in the list, counting the table row, which agrees with the 4 in the
  // alias d4_0; its face is the first, counted from 0.
  EXPECT_EQ(q.from, " from object_relation_count orc \n left join lateral (select o5010.name vl, o5010.id_obj as \"id\" "
                    "from o where o5010.id_obj = o5010.id_obj) d4_0 on true")
      << "only the lateral join, no object join";
  // The text is searched for, not compared whole, since the two text columns put items of their
  // own into the select. The postfix is added under a case on the id, so an empty link gets no
  // '#p'. With no joined object row to read, the act value comes from a subselect on the same id.
  EXPECT_NE(q.innerSelect.find("\n,jsonb_build_object('value',  d4_0.vl, 'id', d4_0.id::text|+case when d4_0.id is not "
                               "null then '#p' end, 'text-decoration', case when (select oooooo.act from o oooooo where "
                               "oooooo.id_obj = d4_0.id) = 2 then 'line-through' end, 'IsAccessClass', "
                               "pobj.is_access_class(:userId::uuid, d4_0.id)) as \"Договор\""),
            std::string::npos);

  // Both faces read the one joined row o5010. The first has no caption and keeps the column's name
  // and id. The second brings its own, 5020, and without ref it carries a value but no id or
  // access class.
  FakeV1Lookups inlineDb;
  auto inl = BuildStatement(
      {kTable, Column("5010", "Договор", "id_obj_mem", kTypeLink,
                      R"({"face":[{"value":"o.code_cond","ref":true,"postfix":"#x","type":"dynamic"},)"
                      R"({"value":"o.name","caption":"Имя","id_prmt":"5020","readonly":true}]})")},
      inlineDb);
  const auto& iq = inl.build.q;
  EXPECT_EQ(Items(inl),
            "\n,jsonb_build_object('value', o5010.code_cond,'text-decoration', case when o5010.act = 2 then "
            "'line-through' end, 'id', o5010.id_obj::text|+case when o5010.id_obj is not null then '#x' end, "
            "'IsAccessClass', pobj.is_access_class(:userId::uuid, o5010.id_obj)) as \"Договор\""
            "\n,jsonb_build_object('value', o5010.name) as \"Имя\"");
  EXPECT_EQ(iq.from, " from object_relation_count orc \n left join object o5010 on (o5010.id_obj = orc.id_obj_mem)");
  EXPECT_EQ(iq.ids, (std::vector<std::string>{"5010", "5020"}));
  // The second face's id points back to the column it came from, so a row span on 5010 can be
  // found from 5020.
  EXPECT_EQ(iq.rowSpanOwner.at("5020"), "5010");
  // A dynamic face with ref resolves to "link". The second face does not ask for a dynamic type,
  // so its TypeDynamic stays empty.
  EXPECT_EQ(iq.Config("Договор")->TypeDynamic, "link");
  // The readonly flag is written on the second face alone, yet both configs must report it.
  EXPECT_TRUE(iq.Config("Договор")->Readonly);
  EXPECT_TRUE(iq.Config("Имя")->Readonly);
  EXPECT_EQ(iq.Config("Имя")->TypeDynamic, "");

  // The level may be given or left blank; blank is treated as 0, so the total then tests gr1 = 0
  // where the first pass tests gr1 = 2.
  for (const std::string level : {"2", ""}) {
    FakeV1Lookups sumDb;
    auto sums = BuildStatement(
        {kTable, Column("5010", "Договор", "id_obj_mem", kTypeLink,
                        R"j({"queryTable":{"x":{"join":"left join","query":"q"}},"face":[{"value":"jsonb_build_object('value', 1)",)j"
                        R"("sumcolumn":true,"sumcolumnlevel":")" + level + R"("}]})")},
        sumDb);
    const auto& sq = sums.build.q;
    // The face's value already builds a JSON object, so it is used as it stands and not wrapped in
    // a second one.
    EXPECT_EQ(Items(sums), "\n, jsonb_build_object('value', 1) as \"Договор\"");
    EXPECT_NE(sq.outer.at(0).find("sum(case when gr1 = " + (level.empty() ? std::string("0") : level) + " then"),
              std::string::npos)
        << level;
    EXPECT_TRUE(sq.sumQueries.contains("\"Договор\""));
    EXPECT_EQ(sq.from, " from object_relation_count orc ") << "a queryTable column joins nothing";
  }
}

// Since the id is fixed at 5030, the expected texts below can rely on the alias o5030 and on ids
// starting with 5030.
ColumnRow RowObject(const std::string& config) {
  return Column("5030", "Строки", "id_obj_mem", kTypeRowObject, config);
}

// A menu entry stays if it has no check or its check answers yes. Of the add buttons a and b
// remain and c goes; of the row entries r1 remains and r2 goes.
TEST(V1RowObject, TableSettingsAndMenus) {
  FakeV1Lookups db;
  // No answer is set for pkg.no, and the entries that depend on it are expected to be dropped.
  db.checkAnswers["pkg.yes"] = true;
  common::Table t;
  auto b = BuildStatement(
      {kTable, RowObject(R"({"buttonAddMenu":[{"id":"a"},{"id":"b","check":"pkg.yes"},{"id":"c","check":"pkg.no"}],)"
                         R"("rowMenu":[{"id":"r1","title":"Один","type":"t","check":"pkg.yes"},{"id":"r2","check":"pkg.no"}],)"
                         R"("sort":"\"Строки\" desc"})")},
      db, "{}", t);
  EXPECT_EQ(b.table.VersionTable, 1);
  EXPECT_EQ(b.table.Caption, "Строки");
  ASSERT_EQ(b.table.ButtonAddMenu.size(), 2u);
  EXPECT_EQ(b.table.ButtonAddMenu[1].Id, "b");
  ASSERT_EQ(b.table.RowMenu.size(), 1u);
  EXPECT_EQ(b.table.RowMenu[0].Title, "Один");
  // Sorting by a column name is turned into sorting by a key inside its JSON: 'sort' where the
  // cell has one, otherwise 'value'. The direction is kept.
  EXPECT_EQ(b.order, " \"Строки\"->(case when \"Строки\"?'sort' then 'sort' else 'value' end) desc ");
  EXPECT_EQ(Items(b), "\n,jsonb_build_object('value', o5030.code_cond,'text-decoration', case when o5030.act = 2 then "
                      "'line-through' end, 'id', o5030.id_obj, 'IsAccessClass', pobj.is_access_class(:userId::uuid, "
                      "o5030.id_obj)) as \"Строки\"");
  EXPECT_EQ(b.build.q.from, " from object_relation_count orc \n left join object o5030 on (o5030.id_obj = orc.id_obj_mem)");
  // Four entries carry a check, and they are asked in order: b, c, r1, r2. Index 0 is thus an add
  // button and index 2 a row entry. The two menus call the function differently, the first with
  // name and value pairs, the second with named arguments.
  ASSERT_EQ(db.checks.size(), 4u);
  EXPECT_EQ(db.checks[0], "select pkg.yes(jsonparamsave_build('idobj', :idObj, 'idgrown', :idGrown, 'userid', :userId, "
                          "'idprmt', :idPrmt::text))");
  EXPECT_NE(db.checks[2].find("select pkg.yes(jsonparamsave_build(idobj=>:idObj::text"), std::string::npos);
  EXPECT_NE(db.checks[2].find("dopparam=>:dopparam::jsonb))"), std::string::npos);

  FakeV1Lookups versionDb;
  auto v2 = BuildStatement({kTable, RowObject(R"({"versionTable":2})")}, versionDb);
  EXPECT_EQ(v2.table.VersionTable, 2);
}

// A face value of "-" hides the column: no item, id or join. The first-run defaults must still be
// loaded, because they belong to the whole table and not to this column.
TEST(V1RowObject, HiddenColumnStillTakesTheFirstRunDefaults) {
  FakeV1Lookups db;
  db.firstTextAnswers.insert_or_assign(
      "Получение сложного фильтра по умолчанию для таблиц",
      std::optional<std::string>(R"({"Строки":[{"condition":"contains","type":"text","value":"a"}]})"));
  db.firstTextAnswers.insert_or_assign("Получение скрытых колонок для таблиц документов",
                                       std::optional<std::string>(R"(["5011"])"));
  common::Table t;
  t.FirstRun = true;
  // The request already filters another column. The stored default for "Строки" is added beside
  // it, giving two entries, and must not replace it.
  t.HardFilter["Другая"] = {common::HardFilterItem{"equal", "text", "z", false}};
  auto b = BuildStatement({kTable, RowObject(R"({"face":[{"value":"-"}],"rowspan":{"order":"lev"}})")}, db,
                          R"({"manualReload":true})", t);
  EXPECT_EQ(Items(b), "");
  EXPECT_TRUE(b.build.q.ids.empty());
  EXPECT_EQ(b.build.q.from, " from object_relation_count orc ");
  EXPECT_FALSE(b.table.FirstRun);
  EXPECT_EQ(b.table.HardFilter.size(), 2u) << "decoded entries join the request's";
  EXPECT_EQ(b.table.HiddenFields, (std::vector<std::string>{"5011"}));
  EXPECT_TRUE(b.build.q.limit0);
  EXPECT_FALSE(b.build.q.lev) << "the steps after the case do not run";

  // A failed lookup of the defaults fails the whole statement, even though the column that
  // triggers it is hidden.
  FakeV1Lookups failing;
  failing.firstTextAnswers.insert_or_assign("Получение скрытых колонок для таблиц документов",
                                            global::Error("нет колонок"));
  common::Table first;
  first.FirstRun = true;
  auto f = BuildStatement({kTable, RowObject(R"({"face":[{"value":"-"}]})")}, failing, "{}", first);
  EXPECT_FALSE(f.statement.ok());
}

TEST(V1RowObject, Faces) {
  FakeV1Lookups db;
  // The faces give their captions as queries, and the fake answers by the query's exact text. The
  // answers, not the queries, then serve as names and keys.
  db.captions["select 'Первая'"] = "Первая";
  db.captions["select 'Вторая'"] = "Вторая";
  common::Table t;
  t.FirstRun = true;
  auto b = BuildStatement(
      {kTable,
       RowObject(R"({"face":[{"value":"o.code_cond","columnName":"select 'Первая'","defaultfilter":"abc","ref":true,)"
                 R"("value_id":"-","format":"currency","type":"dynamic"},)"
                 R"({"value":"o.name","columnName":"select 'Вторая'","addToValue":"|+'preorderbyAsc'"}]})")},
      db, "{}", t);
  const auto& q = b.build.q;
  // Neither face has an id_prmt, so the first uses the column's id and the second gets the same id
  // with its index, _1, to keep the two apart.
  EXPECT_EQ(q.ids, (std::vector<std::string>{"5030", "5030_1"}));
  EXPECT_EQ(q.KeyToId().at("Первая"), "5030");
  EXPECT_EQ(q.KeyToId().at("Вторая"), "5030_1");
  EXPECT_NE(Items(b).find("'id', null, 'IsAccessClass'"), std::string::npos) << "value_id - is null";
  EXPECT_NE(Items(b).find("jsonb_build_object('value', o5030.name|+'preorderbyAsc') as \"Вторая\""), std::string::npos);
  // The same "dynamic" type that gave "link" for a link face resolves to "number" here, where the
  // face has a currency format.
  EXPECT_EQ(q.Config("Первая")->TypeDynamic, "number");
  EXPECT_EQ(q.Config("Первая")->GetType(), "number");
  // The preorderbyAsc marker in addToValue makes this column lead the order. The rfind from
  // position 0 checks that the order clause starts with it.
  EXPECT_EQ(q.preorderAsc, "Вторая");
  EXPECT_EQ(b.order.rfind("\"Вторая\"->>'preorderbyAsc' asc ", 0), 0u);
  ASSERT_TRUE(b.table.CustomFilter);
  // The default filter is stored under the face's resolved caption, not under its id.
  EXPECT_EQ(*b.table.CustomFilter, (common::TextMap{{"Первая", "abc"}}));
  EXPECT_FALSE(b.table.FirstRun);
  EXPECT_EQ(db.firstTexts.size(), 2u) << "the defaults load for the first face only";
  EXPECT_EQ(q.dynamicList, (std::vector<std::string>{"id", "\"Первая\"", "\"Вторая\""}));

  FakeV1Lookups filtered;
  common::Table searched;
  searched.FirstRun = true;
  searched.Filter = "x";
  auto s = BuildStatement({kTable, RowObject(R"({"face":[{"value":"o.name","defaultfilter":"abc"}]})")}, filtered, "{}",
                          searched);
  EXPECT_FALSE(s.table.CustomFilter) << "a search keeps the default filter away";
}

// The sumcolumn flag stands on the column and holds for both faces, while level and rounding are
// set per face. Both faces need the level, but "lev" may be listed as a name just once.
TEST(V1RowObject, SummedInlineFacesWithALevel) {
  FakeV1Lookups db;
  auto b = BuildStatement(
      {kTable, RowObject(R"({"sumcolumn":true,"face":[{"value":"o.sum1","caption":"А","sumcolumnlevel":"1",)"
                         R"("sumcolumnround":2},{"value":"o.sum2","caption":"Б","sumcolumnlevel":"1"}]})")},
      db);
  const auto& q = b.build.q;
  EXPECT_EQ(std::count(q.names.begin(), q.names.end(), "lev"), 1);
  // Entry 0 is the row id, as in the test above, so entry 1 is the first face. Its level is tested
  // against lev, where the link column's total tested gr1, and the 2 closing the next pattern is
  // its sumcolumnround.
  EXPECT_NE(q.dynamicList.at(1).find("sum(case when lev = 1 then"), std::string::npos);
  EXPECT_NE(q.dynamicList.at(1).find("over (order by 1),2)))::text)) as \"А\""), std::string::npos);
  EXPECT_EQ(q.outer.at(0).rfind("pglobal.jsonb_merge(\"А\", jsonb_build_object('sumcolumn', pglobal.num_sep(", 0), 0u);
  EXPECT_FALSE(q.sumQueries.contains("\"А\"")) << "inline summed faces make no sum-query entry";
}

}  // namespace
}  // namespace tarvik::doc
