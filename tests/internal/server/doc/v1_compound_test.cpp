// Engine v1's compound, time, button, sub-parameter and dynamic columns, built over plain column
// rows with faked lookups: their select items, joins, ids, keys and map entries.

#include <gtest/gtest.h>

#include "internal/server/common/type_codes.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BuildStatement;
using tarvik::testing::BuiltStatement;
using tarvik::testing::Column;
using tarvik::testing::FakeV1Lookups;
using tarvik::testing::Items;

// BuildStatement takes the table's own parameter as the first row and its columns after it, so
// this row leads the lists below.
const ColumnRow kTable = Column("20000100", "Таблица", "", 0, "{}", "0");
// A stored pseudoTree switches on the tree output, such as treeHead. The id 1 belongs to no column
// here, so no column is itself chosen for grouping.
constexpr std::string_view kTree = R"({"pseudoTree":["1"]})";

// Builds a table of a single column. stored is the table's saved settings as JSON, and its default
// asks for no tree. The result keeps the build's parts beside the statement, so they can be
// checked separately.
BuiltStatement One(FakeV1Lookups& db, const ColumnRow& column, std::string_view stored = "{}") {
  return BuildStatement({kTable, column}, db, std::string(stored));
}

// Looks up the id under which a result key is registered. The dash marks an absent key, which
// keeps it apart from an entry with an empty id.
std::string Key(const BuiltStatement& b, const std::string& key) {
  auto it = b.build.q.KeyToId().find(key);
  return it == b.build.q.KeyToId().end() ? "-" : it->second;
}

TEST(V1Compound, RangeParts) {
  // With fewer than four faces the last one is repeated: captions А and Б give the parts А, Б, Б,
  // Б. Without faces the built-in names are used.
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> parts;
    std::vector<std::string> styles;  // the "color" of each part's map entry
  } cases[] = {
      {"no faces", "{}", {"оп1", "знач1", "оп2", "знач2"}, {"", "", "", ""}},
      {"four captioned faces",
       R"({"face":[{"caption":"А","style":{"color":"1"}},{"caption":"Б","style":{"color":"2"}},)"
       R"({"caption":"В","style":{"color":"3"}},{"caption":"Г","style":{"color":"4"}}]})",
       {"А", "Б", "В", "Г"},
       {"1", "2", "3", "4"}},
      {"two captioned faces", R"({"face":[{"caption":"А"},{"caption":"Б"}]})", {"А", "Б", "Б", "Б"}, {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    // Lookups are created anew for each case, so nothing recorded by one case can influence the
    // next.
    FakeV1Lookups db;
    auto b = One(db, Column("5040", "Диапазон", "range1", common::kTypeRange, c.config));
    const auto& q = b.build.q;
    std::string items;
    // The parts differ in the last argument of param_range, which counts from 1, and in the alias;
    // the other arguments are the same for the four calls.
    for (int i = 0; i < 4; ++i)
      items += "\n,pparam.param_range(5040, orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, :userId::uuid, " +
               std::to_string(i + 1) + ") as \"" + c.parts[i] + "\"";
    EXPECT_EQ(Items(b), items) << c.what;
    // The column's own id comes first, followed by one suffixed id for each part, so a range takes
    // five entries here for its four select items.
    EXPECT_EQ(q.ids, (std::vector<std::string>{"5040", "5040_1", "5040_2", "5040_3", "5040_4"})) << c.what;
    EXPECT_TRUE(q.search.empty()) << c.what;
    // Names are not merged when captions repeat: А, Б, Б, Б still counts four, while a map keyed
    // by caption can hold just two.
    EXPECT_EQ(q.names.size(), 4u) << c.what;
    if (std::string(c.what) == "two captioned faces") continue;  // parts 3 and 4 share part 2's entry
    for (int i = 0; i < 4; ++i) {
      const auto* part = q.Config(c.parts[i]);
      ASSERT_NE(part, nullptr) << c.what;
      // For a part, IdPrmt is the part's number from 1 to 4, and the real parameter id, 5040, is
      // in IdPrmtRange. Code that needs the parameter must read the latter.
      EXPECT_EQ(part->IdPrmt, i + 1) << c.what;
      EXPECT_EQ(part->IdPrmtRange, 5040) << c.what;
      auto color = part->Style.find("color");
      // A part whose face has no style has no color entry, which is read here as an empty text.
      EXPECT_EQ(color == part->Style.end() ? "" : color->second, c.styles[i]) << c.what;
      EXPECT_EQ(Key(b, c.parts[i]), "5040_" + std::to_string(i + 1)) << c.what;
    }
  }
}

TEST(V1Compound, YesNoByItsNameOrItsCaptionQuery) {
  FakeV1Lookups db;
  auto plain = One(db, Column("5041", "Готово", "bool1", common::kTypeBool, R"({"sumcolumn":true})"));
  EXPECT_EQ(Items(plain), "\n,jsonb_build_object('value', orc.bool1) as \"Готово\"");
  // The search text prefers the cell's filter key and falls back to value. A null flag is not
  // equal to 'true', so it takes the else branch and is found as Нет.
  EXPECT_EQ(plain.build.q.search,
            (std::vector<std::string>{" case when \"Готово\"->>(case when \"Готово\"?'filter' then 'filter' else "
                                      "'value' end) = 'true' then 'Да' else 'Нет' end"}));
  // Sum queries are keyed by the quoted alias, so a lookup by the bare caption would miss.
  EXPECT_EQ(plain.build.q.sumQueries.count("\"Готово\""), 1u);

  // The faked lookup answers the caption query q with Флаг, which then has to replace Готово in
  // the alias, the search text and the maps.
  db.captions["q"] = "Флаг";
  auto named = One(db, Column("5041", "Готово", "bool1", common::kTypeBool,
                              R"({"columnName":"q","face":[{"value":"orc.bool1","valueSumColumn":"1"},{}]})"));
  // The empty second face falls back to the column itself and still adds a select item. Both items
  // share one alias, yet names and outer list it once.
  EXPECT_EQ(Items(named), "\n,jsonb_build_object('value', orc.bool1, 'valueSumColumn', 1) as \"Флаг\""
                          "\n,jsonb_build_object('value', orc.bool1) as \"Флаг\"");
  EXPECT_EQ(named.build.q.names, (std::vector<std::string>{"\"Флаг\""}));
  EXPECT_EQ(named.build.q.outer, (std::vector<std::string>{"\"Флаг\""}));
  EXPECT_NE(named.build.q.search.at(0).find("\"Флаг\"->>"), std::string::npos);
  EXPECT_NE(named.build.q.Config("Флаг"), nullptr);
  EXPECT_EQ(Key(named, "Флаг"), "5041");
}

TEST(V1Compound, ListsFilesPasswordsAndNames) {
  FakeV1Lookups db;
  // Seven columns are built together in tree mode, so the counts below show which kinds take part
  // in search and grouping.
  auto b = BuildStatement(
      {kTable, Column("5042", "Документы", "ids1", common::kTypeObjects), Column("5043", "Файл", "file1", common::kTypeFile),
       Column("5044", "Составное", "x", common::kTypeComposite), Column("5045", "Пароль", "discription", common::kTypePassword),
       Column("5046", "Полное имя", "id_notobj1", common::kTypeQualifiedName),
       Column("5047", "Параметры", "prmts1", common::kTypeParamList), Column("5048", "Класс", "", common::kTypeClass)},
      db, std::string(kTree));
  const auto& q = b.build.q;
  EXPECT_EQ(Items(b),
            "\n,jsonb_build_object('value', (select string_agg(o.id_obj::text|+'/|\\'|+o.name, '/||\\') from (select "
            "unnest(orc.ids1) id_obj) d inner join object o on (o.id_obj = d.id_obj))) as \"Документы\""
            "\n,jsonb_build_object('value', (select orig_file_name from linked_files lf where id = orc.file1), 'id', "
            "orc.file1) as \"Файл\""
            "\n,pparam.composite(5044, orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, :userId::uuid) as \"Составное\""
            "\n,jsonb_build_object('value', orc.discription) as \"Пароль\""
            "\n,jsonb_build_object('value', (select (case when p.id_dct_type = 14999 then '(отчет) ' end)|+(select "
            "p1.name|+'.' from p p1 where p1.id_prmt = p.id_prmt_own)|+p.name from p where id_prmt = orc.id_notobj1)) as "
            "\"Полное имя\""
            "\n,jsonb_build_object('value', (select string_agg(p.id_prmt::text|+'/|\\'|+case when pown.name is not null "
            "then replace(initcap(lower(pOwn.name)),' ','')|+'.' end|+replace(initcap(lower(p.name)),' ',''), '/||\\') "
            "from (select jsonb_array_elements_text(orc.prmts1) id_prmt) d inner join p on (p.id_prmt = "
            "d.id_prmt::bigint) left join p pOwn on (pOwn.id_prmt = p.id_prmt_own))) as \"Параметры\"");
  // The class column 5048 has no entry, just as it has no select item.
  EXPECT_EQ(q.ids, (std::vector<std::string>{"5042", "5043", "5044", "5045", "5046", "5047"}));
  // Six of the seven columns have a select item; without the composite, five are searchable.
  EXPECT_EQ(q.search.size(), 5u) << "no search item for the composite";
  EXPECT_EQ(q.treeHead.size(), 2u) << "lists of documents and files group";
  // The composite records its own parameter id in IdPrmtRange, the field that the range parts use
  // for theirs.
  EXPECT_EQ(q.Config("Составное")->IdPrmtRange, 5044);
}

TEST(V1Compound, RowListsByTheirFirstFace) {
  FakeV1Lookups db;
  // A first face of type orc makes the column a list of table rows: value names the field that
  // labels a row, and id_prmt gives a further id for the tree.
  const auto orc = Column("5049", "Строки", "ids1", common::kTypeTableRows, R"({"face":[{"type":"orc","value":"discription","id_prmt":"77"}]})");
  auto tree = One(db, orc, kTree);
  // The listed rows come from the same table as the current row, so the inner select needs the
  // separate alias orc_orc to compare its ids with orc.ids1.
  EXPECT_EQ(Items(tree), "\n,jsonb_build_object('value', (select string_agg(orc_orc.id_obj_rlt_cnt::text|+'/|\\'|+"
                         "orc_orc.discription::text, '/||\\') from orc orc_orc where orc_orc.id_obj_rlt_cnt in (select "
                         "unnest(orc.ids1)))) as \"Строки\"");
  // In tree mode the face's id 77 comes before the column's own 5049. The same column without a
  // tree has 5049 alone.
  EXPECT_EQ(tree.build.q.ids, (std::vector<std::string>{"77", "5049"}));
  EXPECT_EQ(One(db, orc).build.q.ids, (std::vector<std::string>{"5049"}));
  // With a first face of type link the column adds nothing: no item, no id and no name.
  auto link = One(db, Column("5049", "Строки", "ids1", common::kTypeTableRows, R"({"face":[{"type":"link"}]})"));
  EXPECT_EQ(Items(link), "");
  EXPECT_TRUE(link.build.q.ids.empty());
  EXPECT_TRUE(link.build.q.names.empty());
}

TEST(V1Compound, TimesWithTheirDefaultFormats) {
  // A configured format replaces the default mask in to_char. An interval is cast to text, and its
  // format x is not used. A face's value replaces the whole expression, so now() appears without a
  // mask.
  struct Case {
    int64_t type;
    std::string config, value;
  } cases[] = {
      {common::kTypeTime, "{}", "to_char(orc.t1::time, 'HH24:MI:SS')"},
      {common::kTypeTime, R"({"format":"HH24:MI"})", "to_char(orc.t1::time, 'HH24:MI')"},
      {common::kTypeInterval, R"({"format":"x"})", "orc.t1::text"},
      {common::kTypeDateTime, "{}", "to_char(orc.t1, 'DD.MM.YYYY HH24:MI:SS')"},
      {common::kTypeDateTime, R"({"format":"DD.MM"})", "to_char(orc.t1, 'DD.MM')"},
      {common::kTypeDateTime, R"j({"format":"DD.MM","face":[{"value":"now()"}]})j", "now()"},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    auto b = One(db, Column("5050", "Время", "t1", c.type, c.config), kTree);
    // These items have a space after the comma, unlike those of the other column types. Since the
    // text is compared exactly, the space is part of the expectation.
    EXPECT_EQ(Items(b), "\n, jsonb_build_object('value', " + c.value + ") as \"Время\"") << c.config;
    EXPECT_EQ(b.build.q.ids, (std::vector<std::string>{"5050"}));
    EXPECT_EQ(b.build.q.treeHead.size(), 1u);
  }
}

TEST(V1Compound, ButtonsByTheirFirstFace) {
  // treeId is the id under which the button groups. The face's id_prmt is used when the face has
  // no value: the first case has both and keeps 5051, the second has id_prmt alone and gets 9.
  struct Case {
    std::string face;
    bool noDocument;
    std::string item, treeId;
  } cases[] = {
      {R"({"value":"'Открыть'","id_prmt":"9"})", false, "jsonb_build_object('value', 'Открыть')", "5051"},
      {R"({"id_prmt":"9"})", false, "jsonb_build_object('value', null)", "9"},
      {R"({"value":"'Открыть'","value_id":"orc.id_obj_mem"})", false,
       "jsonb_build_object('value', 'Открыть', 'id', orc.id_obj_mem)", "5051"},
      {R"({"value":"'Открыть'","value_id":"orc.id_obj_mem"})", true,
       "case when orc.id_obj_mem is null then jsonb_build_object('value', 'Открыть', 'id', orc.id_obj_mem) else "
       "jsonb_build_object('value', 'Открыть', 'id', orc.id_obj_mem, 'type', 'link', 'readonly', true, "
       "'IsAccessClass', pobj.is_access_class(:userId::uuid, orc.id_obj_mem)) end",
       "5051"},
      {R"({"value_id":"orc.id_obj_mem"})", false, "jsonb_build_object('value', null, 'id', orc.id_obj_mem)", "5051"},
  };
  for (const auto& c : cases) {
    FakeV1Lookups db;
    // A second face with another value and icon is appended to show that the button is built from
    // the first face alone.
    const std::string config = R"({"buttonIsNoDocument":)" + std::string(c.noDocument ? "true" : "false") +
                               R"(,"face":[)" + c.face + R"(,{"value":"x","icon":"b"}]})";
    // The expected tree id is passed in as the stored choice, so treeIds contains it if the button
    // answers to that id.
    auto b = One(db, Column("5051", "Кнопка", "", common::kTypeButton, config),
                 R"({"pseudoTree":[")" + c.treeId + R"("]})");
    EXPECT_EQ(Items(b), "\n," + c.item + " as \"Кнопка\"") << c.face;
    // The column's id stays 5051 even where the tree knows the button as 9.
    EXPECT_EQ(b.build.q.ids, (std::vector<std::string>{"5051"}));
    EXPECT_EQ(b.build.q.treeIds, (std::vector<std::string>{c.treeId})) << c.face;
  }
  FakeV1Lookups db;
  auto icon = One(db, Column("5051", "Кнопка", "", common::kTypeButton, R"({"face":[{"value":"1","icon":"go"}]})"));
  EXPECT_EQ(icon.build.q.Config("Кнопка")->Icon, "go");
  // A button without faces has nothing to show and is left out entirely, name included.
  auto none = One(db, Column("5051", "Кнопка", "", common::kTypeButton));
  EXPECT_EQ(Items(none), "");
  EXPECT_TRUE(none.build.q.names.empty());
}

TEST(V1Compound, AClassColumnAddsNothing) {
  FakeV1Lookups db;
  const auto a = Column("5001", "А", "discription", common::kTypeText);
  const auto b = Column("5002", "Б", "discript2", common::kTypeText);
  // The class column stands between two text columns, so a leftover comma, alias or shifted number
  // would show up in the comparison of the whole SQL.
  auto with = BuildStatement({kTable, a, Column("5003", "Класс", "", common::kTypeClass), b}, db);
  auto without = BuildStatement({kTable, a, b}, db);
  // Both statements are checked before they are dereferenced, since a failed one holds an error
  // instead of SQL.
  ASSERT_TRUE(with.statement && without.statement);
  EXPECT_EQ(with.statement->sql, without.statement->sql);
}

common::ConfigParam Sub(int64_t type, std::string namePrmt, std::string column) {
  common::ConfigParam c;
  c.Type = type;
  // The style repeats the name, so a test can tell whose configuration reached a sub-column. The
  // copy must come before the move below, which leaves namePrmt unspecified.
  c.Style["color"] = namePrmt;
  c.NamePrmt = std::move(namePrmt);
  c.SaveTableColumn = std::move(column);
  return c;
}

TEST(V1SubParameters, ItemsKeysAndTheJoinOfTheRow) {
  FakeV1Lookups db;
  db.paramConfigs[1] = Sub(common::kTypeText, " имя", "discription");
  db.paramConfigs[2] = Sub(common::kTypeNumber, " сумма", "sum1");
  db.paramConfigs[3] = Sub(common::kTypeDate, " дата", "d1");
  // The list mixes four outcomes: a text, a number, a date, and id 4, which has no configuration
  // in the lookups.
  auto readOnly = One(db, Column("5060", "Строка", "ref1", common::kTypeColumnList, R"({"columnList":[1,2,3,4]})"));
  const auto& q = readOnly.build.q;
  // The text and the number get select items. The date and the failing id 4 get none, although
  // both are still registered in the maps checked below.
  EXPECT_EQ(Items(readOnly), "\n,jsonb_build_object('value', orc5060.discription) as \"Строка имя\""
                             "\n,jsonb_build_object('value', orc5060.sum1) as \"Строка сумма\"");
  // The sub-columns share one join of the referenced row. Its alias carries the column's id,
  // orc5060, so two such columns in a table do not clash.
  EXPECT_EQ(q.from, " from object_relation_count orc \n left join orc orc5060 on (orc5060.id_obj_rlt_cnt = orc.ref1)");
  // A read-only sub-column is identified by its full label instead of a number, so labels act as
  // ids here.
  EXPECT_EQ(q.ids, (std::vector<std::string>{"Строка имя", "Строка сумма"}));
  EXPECT_TRUE(q.Config("Строка имя")->Readonly);
  EXPECT_EQ(q.Config("Строка сумма")->Style.at("color"), " сумма");
  EXPECT_EQ(Key(readOnly, "Строка дата"), "Строка дата") << "a date sub-parameter has its entries";
  EXPECT_EQ(q.rowSpanOwner.at("Строка дата"), "5060");
  // Id 4 has no name to append, so its entry is under the bare column name Строка.
  EXPECT_NE(q.Config("Строка"), nullptr) << "a failing configuration still names its sub-column";
  EXPECT_EQ(Key(readOnly, "Строка"), "Строка");

  // With queryselect the column can be edited. Its sub-columns then lose the read-only mark and
  // carry the column's id 5060, once for each of the two.
  auto editable = One(db, Column("5060", "Строка", "ref1", common::kTypeColumnList,
                                 R"({"columnList":[1,2],"queryselect":"q"})"));
  EXPECT_EQ(editable.build.q.ids, (std::vector<std::string>{"5060", "5060"}));
  EXPECT_FALSE(editable.build.q.Config("Строка имя")->Readonly);

  // The stored tree chooses the sub-column by its label, which is the id of a read-only
  // sub-column.
  auto tree = One(db, Column("5060", "Строка", "ref1", common::kTypeColumnList, R"({"columnList":[1]})"),
                  R"({"pseudoTree":["Строка имя"]})");
  EXPECT_EQ(tree.build.q.treeGroup, (std::vector<std::string>{"\"Строка имя\""}))
      << "a sub-column groups under its own alias, the one its item has";
}

TEST(V1SubParameters, LinkSubColumns) {
  FakeV1Lookups db;
  db.paramConfigs[1] = Sub(common::kTypeLink, " документ", "id_obj_mem");
  // A link sub-column adds a join of object under o5061, placed before the join of the referenced
  // row. Both joins use orc.ref1.
  auto plain = One(db, Column("5061", "Строка", "ref1", common::kTypeColumnList, R"({"columnList":[1]})"));
  EXPECT_NE(Items(plain).find("o5061.code_cond"), std::string::npos);
  EXPECT_EQ(plain.build.q.from, " from object_relation_count orc \n left join object o5061 on (o5061.id_obj = orc.ref1)"
                                "\n left join orc orc5061 on (orc5061.id_obj_rlt_cnt = orc.ref1)");

  // The select refers to the document as o.id_obj. While joins are built, o is replaced by the
  // alias of the column that owns the face, such as o5006.
  const std::string lateral =
      R"j({"face":[{"value":"(select x.code_cond vl, x.id_obj as \"id\" from o x where x.id_obj = o.id_obj)",)j"
      R"j("ref":true,"caption":"Ссылка"}]})j";
  // The second column follows one that already has a lateral join, to show that the joins of two
  // columns stay apart. Its own faces cover addToValue, which is appended to the value expression,
  // and a given value_id.
  auto b = BuildStatement(
      {kTable, Column("5006", "Договор", "id_obj_mem", common::kTypeLink, lateral),
       Column("5062", "Строка", "ref1", common::kTypeColumnList,
              R"j({"columnList":[1],"sumcolumn":true,"face":[{"value":"o.name","addToValue":"|+'!'","caption":"А"},)j"
              R"j({"value":"o.code","value_id":"z","ref":true,"caption":"Б"}]})j")},
      db);
  const auto& q = b.build.q;
  EXPECT_EQ(q.from, " from object_relation_count orc \n left join lateral (select x.code_cond vl, x.id_obj as \"id\" "
                    "from o x where x.id_obj = o5006.id_obj) d2_0 on true"
                    "\n left join object o5062 on (o5062.id_obj = orc.ref1)"
                    "\n left join orc orc5062 on (orc5062.id_obj_rlt_cnt = orc.ref1)")
      << "the earlier column's lateral join stays its own";
  EXPECT_NE(Items(b).find("jsonb_build_object('value', o5062.name|+'!') as \"А\""), std::string::npos);
  EXPECT_NE(Items(b).find("'id', o5062.id_obj, 'IsAccessClass'"), std::string::npos) << "value_id is not read";
  // The first face of the sub-column uses the plain id 5062, and the second adds the suffix _1.
  EXPECT_EQ(q.ids, (std::vector<std::string>{"5006", "5062", "5062_1"}));
  // The sum prefers valueSumColumn and falls back to value. Ordering a window by the constant 1
  // makes all rows peers, so each row carries the full total and not a running one.
  EXPECT_EQ(q.outer.at(1), "pglobal.jsonb_merge(\"А\", jsonb_build_object('sumcolumn', pglobal.num_sep("
                           "pglobal.numbertochar2(sum(coalesce(\"А\"->>'valueSumColumn',\"А\"->>'value')::numeric) "
                           "over (order by 1)))))  \"А\"");

  // The substring from the first bracket is the face array together with the closing brace of
  // lateral, and that brace also closes the configuration being put together here.
  auto own = BuildStatement({kTable, Column("5006", "Договор", "id_obj_mem", common::kTypeLink, lateral),
                             Column("5062", "Строка", "ref1", common::kTypeColumnList,
                                    R"({"columnList":[1],"face":)" + lateral.substr(lateral.find('[')))},
                            db);
  // The lateral aliases follow the row's place in the list with the table counted first: 5006 is
  // second and gets d2_0, 5062 is third and gets d3_0.
  EXPECT_EQ(own.build.q.from,
            " from object_relation_count orc \n left join lateral (select x.code_cond vl, x.id_obj as \"id\" "
            "from o x where x.id_obj = o5006.id_obj) d2_0 on true"
            "\n left join lateral (select x.code_cond vl, x.id_obj as \"id\" from o x where x.id_obj = o5062.id_obj) "
            "d3_0 on true\n left join orc orc5062 on (orc5062.id_obj_rlt_cnt = orc.ref1)")
      << "lateral faces of the sub-column give its joins, and no object join";
}

// The helper takes the id and type first for short calls, while the braces follow the field order
// of DynamicColumnRow: document, description, type, attribute, configuration, id.
DynamicColumnRow Dynamic(std::string id, int64_t type, std::string attr, std::string description = "",
                         std::string config = "{}", std::string doc = "doc1") {
  return {std::move(doc), std::move(description), type, std::move(attr), std::move(config), std::move(id)};
}

TEST(V1DynamicColumns, CaptionsTypesAndReadOnlyCarry) {
  FakeV1Lookups db;
  // The rows take their labels in three ways: the document's name, the description, and a caption
  // expression. Row 2's caption is the number 5 and not text, so its description is used.
  db.dynamicColumns = std::vector<DynamicColumnRow>{
      Dynamic("1", common::kTypeText, "discription", "", R"({"readonly":"true"})"),
      Dynamic("2", common::kTypeLink, "id_obj_mem", "Ссылка", R"({"caption":5})"),
      Dynamic("3", common::kTypeComposite, "", "", R"({"caption":"o.code"})", "doc3"),
  };
  db.dynamicCaptions["doc1"] = "Имя \"А\"";
  db.dynamicCaptions["doc3"] = "Код";
  auto b = One(db, Column("5070", "Динамика", "", common::kTypeDynamicColumns));
  const auto& q = b.build.q;
  // Quotes in a label are doubled because it is a quoted SQL identifier: Имя "А" is written as
  // "Имя ""А""".
  EXPECT_EQ(Items(b), "\n,jsonb_build_object('value', orc.discription) as \"Имя \"\"А\"\"\""
                      "\n,jsonb_build_object('value', o5070_2.code_cond,'text-decoration', case when o5070_2.act = 2 "
                      "then 'line-through' end, 'id', o5070_2.id_obj, 'IsAccessClass', "
                      "pobj.is_access_class(:userId::uuid, o5070_2.id_obj)) as \"Ссылка\""
                      "\n,pparam.composite_dynamic(3, orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, "
                      ":userId::uuid) as \"Код\"");
  // The link row needs its own join of object. Its alias joins the column's id and the dynamic
  // row's id, 5070 and 2, so several link rows can coexist.
  EXPECT_EQ(q.from, " from object_relation_count orc \n left join object o5070_2 on (o5070_2.id_obj = orc.id_obj_mem)");
  // Two caption statements are run for three rows: row 1 asks for the name, row 3 for its
  // expression o.code, and row 2 asks nothing because it has a description.
  EXPECT_EQ(db.captionStatements, (std::vector<std::string>{"select o.name from o where id_obj = :id_obj @doc1",
                                                           "select o.code from o where id_obj = :id_obj @doc3"}));
  EXPECT_EQ(q.ids, (std::vector<std::string>{"5070_1", "5070_2", "5070_3"}));
  // The map keys keep the doubled quotes of the SQL alias. Row 1 alone sets readonly, and the rows
  // after it inherit the mark.
  for (const char* key : {"Имя \"\"А\"\"", "Ссылка", "Код"}) EXPECT_TRUE(q.Config(key)->Readonly) << key;
  // For a dynamic composite, IdPrmtRange is the dynamic row's id 3, the same number that
  // composite_dynamic receives, and not the column's 5070.
  EXPECT_EQ(q.Config("Код")->IdPrmtRange, 3);
  EXPECT_EQ(Key(b, "Ссылка"), "5070_2");
  EXPECT_TRUE(q.treeHead.empty());
}

TEST(V1DynamicColumns, Failures) {
  FakeV1Lookups db;
  const auto column = Column("5070", "Динамика", "", common::kTypeDynamicColumns);
  // dynamicColumns has not been set yet, which the fake treats as a failing statement. The text
  // column А beside it must survive.
  auto none = BuildStatement({kTable, Column("5001", "А", "discription", common::kTypeText), column}, db);
  ASSERT_TRUE(none.statement) << "a failing columns statement leaves the column out";
  EXPECT_EQ(none.build.q.names, (std::vector<std::string>{"\"А\""}));
  // An empty list is a successful answer: the column adds no names, and nothing is reported as
  // failed.
  db.dynamicColumns = std::vector<DynamicColumnRow>{};
  EXPECT_TRUE(One(db, column).build.q.names.empty());
  // The row has no description and doc1 has no faked caption, so its caption lookup fails. Unlike
  // the failing columns statement above, this error ends the build and reaches the caller with its
  // message.
  db.dynamicColumns = std::vector<DynamicColumnRow>{Dynamic("1", common::kTypeText, "discription")};
  auto failed = One(db, column);
  ASSERT_FALSE(failed.statement);
  EXPECT_EQ(failed.statement.error().Message(), "нет подписи");
}

}  // namespace
}  // namespace tarvik::doc
