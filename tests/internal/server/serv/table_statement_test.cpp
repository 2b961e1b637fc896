// The generated statement of a service table worked out without a database: the column step's
// fragments per kind, link columns, the order rules and the filters.

#include "internal/server/serv/table_statement.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/fill.h"
#include "internal/server/serv/table_query.h"
#include "tests/internal/server/serv/table_kit.h"

namespace tarvik::serv {
namespace {

using FakeLookups = tarvik::testing::FakeServLookups;

// The two states differ only in the visible flag, so a test that swaps one for the other shows
// what hiding alone changes.
constexpr const char* kVisible = R"({"edit": true, "view": true, "visible": true})";
constexpr const char* kHidden = R"({"edit": true, "view": true, "visible": false})";

// The arguments stand in the order tests vary them; the braces below fill ServColumnRow by
// position, so state, config and attribute come first there. Each row gets the alias orc, which is
// why the expected fragments read orc.vl_text and the like.
ServColumnRow Row(int64_t type, std::string id, std::string name, std::string attr, std::string config = "{}",
                  std::string state = kVisible) {
  return {std::move(state), std::move(config), std::move(attr), "orc", type, std::move(id), std::move(name)};
}

// What one run of the column step reads and leaves behind. Names, checks, bodies and dynamic
// columns must be put into db before Build; afterwards db also holds the log of what was asked.
struct Built {
  ServQuery q;
  common::Table t;
  FakeLookups db;
  global::Status st;
};

// The ids are given both as text and as numbers and have to agree, 510 and 5100 here. The status
// is kept rather than asserted, so that tests of failing columns can use the same helper.
void Build(Built& b, const std::vector<ServColumnRow>& rows) {
  ServIds ids{"u1", "510", "5100", "g1", "obj1", 510, 5100};
  b.t.IdObj = "510";
  b.t.IdPrmt = "5100";
  b.st = RunServColumns(rows, ids, b.q, b.t, b.db);
}

// Joining with ", " also shows how fragments are grouped: a list entry that itself holds several
// columns keeps its own bare commas.
std::string J(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : "") + v[i];
  return out;
}

// One visible column of each plain kind, followed through every list of the query and then through
// the assembled statement.
TEST(ServTableColumns, TextSummedNumberAndDate) {
  Built b;
  // The fake finds the replacement by the column's own name. Only the column with a columnName
  // setting is renamed, and from then on "Итого" stands in every fragment where "Сумма" would have
  // stood.
  b.db.names["Сумма"] = "Итого";
  Build(b, {Row(common::kTypeText, "1", "Текст", "vl_text"),
            Row(common::kTypeNumber, "2", "Сумма", "vl_num", R"({"sumcolumn": true, "columnName": "select 1"})"),
            Row(common::kTypeDate, "3", "Дата", "vl_date")});
  ASSERT_TRUE(b.st.ok());
  EXPECT_EQ(b.q.innerSelect,
            "select orc.id_obj_rlt_cnt id"
            "\n,jsonb_build_object('value', orc.vl_text) as \"Текст\""
            "\n,jsonb_build_object('value', orc.vl_num) as \"Итого\""
            "\n, jsonb_build_object('value', to_char(orc.vl_date, 'dd.mm.yyyy')) as \"Дата\"");
  EXPECT_EQ(J(b.q.middle, ", "), "\"Текст\", \"Итого\", \"Дата\"");
  // Only the summed column is wrapped in the outer list. Ordering the window by a constant makes
  // all rows peers, so every row carries the full total and not a running one; coalesce turns a
  // sum without values into 0. A row's sumcolval, when present, is added instead of its value.
  EXPECT_EQ(J(b.q.outer, ", "),
            "\"Текст\", pglobal.jsonb_merge(\"Итого\",jsonb_build_object('sumcolumn', "
            "pglobal.num_sep(pglobal.numbertochar2(coalesce((sum((\"Итого\"->>(case when \"Итого\"?'sumcolval' then "
            "'sumcolval' else 'value' end))::numeric) over (order by 1)),0))))) \"Итого\", \"Дата\"");
  EXPECT_EQ(J(b.q.search, ", "), "\"Текст\"->>'value', \"Итого\"->>'value', \"Дата\"->>'value'");
  // Ids and filters address a column by its quoted id, while the middle, outer and search lists
  // address it by its caption.
  EXPECT_EQ(J(b.q.ids, ","), "\"1\",\"2\",\"3\"");
  EXPECT_EQ(b.q.filters.front(), "\"1\"->>(case when \"1\"?'filter' then 'filter' else 'value' end)");
  EXPECT_EQ(b.q.keys, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(b.q.captionKey.at("Итого"), "2");
  EXPECT_EQ(b.db.states, (std::vector<int64_t>{1, 2, 3}));
  // Three levels: the innermost select builds one jsonb per column and takes the row condition,
  // the middle one collects the search texts into the array id_, and the outermost adds the
  // totals. The search condition later unnests id_, so its name must stay the same on both sides.
  EXPECT_EQ(MainStatement(b.q, " where x"),
            "select id, " + J(b.q.outer, ", ") +
                " , id_ from (select id, \"Текст\", \"Итого\", \"Дата\"\n"
                ",ARRAY[\"Текст\"->>'value', \"Итого\"->>'value', \"Дата\"->>'value'] id_\n from (" +
                b.q.innerSelect + "\n from object_relation_count_service orc \n where x\n) d ) d ");
}

// Each link column joins object under its own alias, o plus the column id, so two links in one
// table don't collide.
TEST(ServTableColumns, LinkColumnsJoinTheirObject) {
  Built b;
  Build(
      b,
      {Row(common::kTypeLink, "42", "Док", "vl_obj"),
       Row(common::kTypeLink, "43", "Лицо", "vl_obj2",
           R"({"face": [{"caption": "Имя", "value": "o.name"}, {"caption": "Код", "value": "foo.bar", "id_prmt": "77", "ref": true}]})")});
  ASSERT_TRUE(b.st.ok());
  // A face entry with ref set carries the strike-through, the id and the access flag; one without
  // it has only its value. The column id is appended to the alias written in the settings: o.name
  // becomes o43.name and foo.bar becomes foo43.bar.
  EXPECT_EQ(b.q.innerSelect,
            "select orc.id_obj_rlt_cnt id"
            "\n,jsonb_build_object('value', o42.code_cond,'text-decoration', case when o42.act = 2 then 'line-through' "
            "end, 'id', o42.id_obj, 'IsAccessClass', pobj.is_access_class(:userId::uuid, o42.id_obj)) as \"Док\""
            "\n,jsonb_build_object('value', o43.name) as \"Имя\""
            "\n,jsonb_build_object('value', foo43.bar,'text-decoration', case when o43.act = 2 then 'line-through' "
            "end, 'id', o43.id_obj, 'IsAccessClass', pobj.is_access_class(:userId::uuid, o43.id_obj)) as \"Код\"");
  // The joins are left joins, so a row whose link is empty still appears.
  EXPECT_EQ(b.q.from,
            " from object_relation_count_service orc \n left join object o42 on (o42.id_obj = orc.vl_obj)"
            "\n left join object o43 on (o43.id_obj = orc.vl_obj2)");
  // A face entry's id_prmt becomes its key, here 77, and an entry without one falls back to the
  // column id 43. The ids list follows the columns and not the face entries, so it has two items
  // and not three.
  EXPECT_EQ(b.q.keys, (std::vector<std::string>{"42", "43", "77"}));
  EXPECT_EQ(J(b.q.ids, ","), "\"42\",\"43\"");
  EXPECT_EQ(b.q.captionKey.at("Имя"), "43");
}

// Three row-object columns compete for the same table-wide settings and for the same join alias q,
// which shows which of them wins in each case.
TEST(ServTableColumns, RowObjectColumns) {
  Built b;
  b.db.checks["pserv.may_not"] = false;
  b.db.checks["pserv.may"] = true;
  const std::string settings =
      R"({"face": [{"value": "-"}], "sort": "\"Имя\" asc", "queryReestrTable": {"q": {"join": "left join lateral", "query": "lat"}},
          "buttonAddMenu": [{"id": "a"}, {"id": "b", "check": "pserv.may_not"}, {"id": "c", "check": "pserv.may"}]})";
  Build(
      b,
      {Row(common::kTypeText, "1", "Текст", "vl_text"),
       Row(common::kTypeRowObject, "2", "Строки", "id_obj_mem", settings),
       Row(common::kTypeRowObject, "3", "Объект", "vl_obj",
           R"j({"queryReestrTable": {"q": {"join": "left join lateral", "query": "other"}, "r": {"join": "inner join", "query": "x"}},
                    "face": [{"caption": "Имя", "value": "o.name"}, {"caption": "Под", "ref": true,
                      "value": "(select o.code vl, o.id_obj as \"id\")"}]})j"),
       Row(common::kTypeRowObject, "4", "Ещё", "vl_more",
           R"({"queryReestrTable": {"q": {"join": "left join lateral", "query": "again"}}})")});
  ASSERT_TRUE(b.st.ok());
  EXPECT_EQ(b.t.Caption, "Ещё");
  // Button b is dropped because its check answers false. Button a names no check and stays, and c
  // stays because its check answers true.
  ASSERT_EQ(b.t.ButtonAddMenu.size(), 2u);
  EXPECT_EQ(b.t.ButtonAddMenu[0].Id, "a");
  EXPECT_EQ(b.t.ButtonAddMenu[1].Id, "c");
  EXPECT_EQ(b.q.defaultSort, "");  // the last row-object column's
  // The "-" column carries only its settings; the first column naming an alias joins it.
  EXPECT_EQ(b.db.joins, (std::vector<std::string>{"other"}));
  ASSERT_EQ(b.q.laterals.size(), 1u);
  EXPECT_EQ(b.q.laterals.at("q"), "left join lateral (select 1 one) q on true");
  EXPECT_EQ(J(b.q.middle, ", "), "\"Текст\", \"Имя\", \"Под\", \"Ещё\"");
  // A face value that is a bracketed select moves into a lateral join, d3_1 here, with o. inside
  // it rewritten to o3. That join has to follow the one for o3, since it reads from it.
  EXPECT_EQ(b.q.from,
            " from object_relation_count_service orc \n left join object o3 on (o3.id_obj = orc.vl_obj)"
            "\n left join lateral (select o3.code vl, o3.id_obj as \"id\") d3_1 on true"
            "\n left join object o4 on (o4.id_obj = orc.vl_more)");
  // The id comes from the lateral select and may differ from the object joined as o3, so the
  // strike-through looks up act by d3_1.id instead of reading o3.act.
  EXPECT_NE(
      b.q.innerSelect.find("\n,jsonb_build_object('value',  d3_1.vl, 'id', d3_1.id, 'text-decoration', case when "
                           "(select oooooo.act from o oooooo where oooooo.id_obj = d3_1.id) = 2 then 'line-through' "
                           "end, 'IsAccessClass', pobj.is_access_class(:userId::uuid, d3_1.id)) as \"Под\""),
      std::string::npos);
  // Only the text column counts here; row-object columns add neither an id nor a filter.
  EXPECT_TRUE(b.q.ids.size() == 1 && b.q.filters.size() == 1);
  // The "-" column has no output column, as the middle list shows, yet its caption is still
  // registered.
  EXPECT_EQ(b.q.captions.at("Строки")->Caption, "Строки");
  // The joins taken from settings are written without a blank after the line break, so both
  // searches with the blank can land only on the face's lateral. The next check looks for the
  // other spelling.
  EXPECT_EQ(MainStatement(b.q, "").find("\n left join lateral (select o3.code"),
            MainStatement(b.q, "").find("\n left join lateral"));
  EXPECT_NE(MainStatement(b.q, "").find("\nleft join lateral (select 1 one) q on true\n"), std::string::npos);
}

// Two kinds of column that turn one configured row into several output columns: a range always
// gives four here, and a dynamic column gives as many as its lookup returns.
TEST(ServTableColumns, RangesAndDynamicColumns) {
  Built b;
  b.db.dynamic["dyn"] = {{"A", "11"}, {"B", "12"}};
  Build(
      b,
      {Row(common::kTypeRange, "9", "Диапазон", "vl",
           R"({"face": [{"caption": "a", "style": {"color": "red"}}, {"caption": "b"}, {"caption": "c"}, {"caption": "d"}]})"),
       Row(common::kTypeRange, "8", "Без", "vl"),
       Row(common::kTypeText, "7", "Дин", "vl_dyn", R"({"dynamicFillingColumns": "dyn", "sumcolumn": true})")});
  ASSERT_TRUE(b.st.ok());
  // Keys are the column id plus a suffix: the position 1 to 4 for a range, the id of the found
  // column for a dynamic one. Thus column 7 with found ids 11 and 12 gives 7_11 and 7_12.
  EXPECT_EQ(b.q.keys,
            (std::vector<std::string>{"9_1", "9_2", "9_3", "9_4", "8_1", "8_2", "8_3", "8_4", "7_11", "7_12"}));
  // Column 8 has no face and falls back to the built-in captions. The missing blanks inside each
  // group of four show that a range is a single list entry.
  EXPECT_EQ(J(b.q.middle, ", "), "\"a\",\"b\",\"c\",\"d\", \"оп1\",\"знач1\",\"оп2\",\"знач2\", \"A\", \"B\"");
  // The last argument is the position within the range, so caption d asks for part 4 of parameter
  // 9.
  EXPECT_NE(b.q.innerSelect.find("\n,pparam.param_range_service(9, orc.id_serv, orc.id_obj_rlt_cnt, nullif(:id_grown, "
                                 "'')::uuid, :userId::uuid, 4) as \"d\""),
            std::string::npos);
  EXPECT_EQ(b.q.captions.at("a")->IdPrmt, 1);
  EXPECT_EQ(b.q.captions.at("a")->Style.at("color"), "red");
  EXPECT_TRUE(b.q.captions.at("b")->Style.empty());
  // The byKey map uses the suffixed key for a range part but the bare found id for a dynamic
  // column: 12, although the keys list has 7_12.
  EXPECT_EQ(b.q.byKey.at("9_1"), b.q.captions.at("a"));
  EXPECT_EQ(b.q.captionKey.at("A"), "7_11");
  EXPECT_EQ(b.q.byKey.at("12"), b.q.captions.at("B"));
  EXPECT_EQ(J(b.q.search, ", "), "\"A\"->>'value', \"B\"->>'value'");
  EXPECT_EQ(J(b.q.ids, ","), "\"9\",\"8\"");  // dynamic columns add no id
  // Each range fills one outer entry, so entries 0 and 1 are the ranges and entry 2 is the first
  // dynamic column. It is summed because the settings of column 7 apply to the columns it expands
  // to.
  EXPECT_TRUE(b.q.outer[2].starts_with("pglobal.jsonb_merge(\"A\""));

  // A dynamic lookup that finds nothing under its name fails the whole column step; the column is
  // not silently left out.
  Built failing;
  Build(failing, {Row(common::kTypeText, "7", "Дин", "vl", R"({"dynamicFillingColumns": "missing"})")});
  EXPECT_FALSE(failing.st.ok());
}

// Kinds that appear in some lists of the query and not in others, next to a hidden column that
// must leave no trace.
TEST(ServTableColumns, InvisibleCompositeBoolInterval) {
  Built b;
  b.db.names["Длит"] = "Длительность";
  Build(b, {Row(common::kTypeText, "1", "Скрыт", "vl", R"({"sort": "1 asc"})", kHidden),
            Row(common::kTypeComposite, "2", "Состав", "vl"), Row(common::kTypeText, "3", "Текст", "vl_text"),
            Row(common::kTypeBool, "4", "Флаг", "vl_bool"),
            Row(common::kTypeInterval, "5", "Длит", "vl_int", R"({"columnName": "select 1"})"),
            Row(common::kTypeButton, "6", "Кнопка", "vl_b", R"({"face": [{"icon": "i", "value_id": "orc.vl_b"}]})"),
            Row(common::kTypeFile, "10", "Файл", "vl_f")});
  ASSERT_TRUE(b.st.ok());
  EXPECT_FALSE(b.q.captions.contains("Скрыт"));
  // The hidden column has a valid sort setting, so an empty list shows that hiding also removes it
  // from the default order.
  EXPECT_TRUE(b.q.sorts.empty());
  EXPECT_EQ(J(b.q.middle, ", "), "\"Состав\", \"Текст\", \"Флаг\", \"Длительность\", \"Кнопка\"");
  // The composite column has no search text at all. A bool is searched by the word shown to the
  // user, and an interval prefers its filter value over the displayed one.
  EXPECT_EQ(
      J(b.q.search, ", "),
      "\"Текст\"->>'value',  case when \"Флаг\"->>'value' = 'true' then 'Да' else 'Нет' end , "
      "\"Длительность\"->>(case when \"Длительность\"?'filter' then 'filter' else 'value' end), \"Кнопка\"->>'value'");
  EXPECT_NE(b.q.innerSelect.find("\n,pparam.composite_service(2, orc.id_serv, orc.id_obj_rlt_cnt, nullif(:id_grown, "
                                 "'')::uuid, :userId::uuid) as \"Состав\""),
            std::string::npos);
  EXPECT_NE(b.q.innerSelect.find("\n, jsonb_build_object('value', orc.vl_int::text) as \"Длительность\""),
            std::string::npos);
  // The face gives no value, only value_id, so the button keeps a null value and an id taken from
  // the row.
  EXPECT_NE(b.q.innerSelect.find("\n,jsonb_build_object('value', null, 'id', orc.vl_b) as \"Кнопка\""),
            std::string::npos);
  // The name found through columnName becomes the output name and the caption key, while the
  // caption object under key 5 keeps the configured name.
  EXPECT_EQ(b.q.captionKey.at("Длительность"), "5");
  EXPECT_EQ(b.q.byKey.at("5")->Caption, "Длит");  // the interval's caption has no column key entry
  EXPECT_EQ(b.q.captions.at("Кнопка")->Icon, "i");
  // Only the text and interval columns get a key here, although ids also lists the composite, the
  // bool and the button. The file column is in neither list and has just its caption.
  EXPECT_EQ(b.q.keys, (std::vector<std::string>{"3", "5"}));
  EXPECT_TRUE(b.q.captions.contains("Файл"));
  EXPECT_EQ(J(b.q.ids, ","), "\"2\",\"3\",\"4\",\"5\",\"6\"");
}

// A link with queryselect takes its value from a stored statement instead of joining object, so
// the from part stays bare.
TEST(ServTableColumns, CountedLinkLoadsItsBody) {
  Built b;
  b.db.bodies["cnt text"] = "select id, n \"Счёт\" from t where r = :id_obj_rlt_cnt";
  Build(b, {Row(common::kTypeLink, "5", "Счёт", "cnt_ref", R"({"queryselect": "cnt text"})")});
  ASSERT_TRUE(b.st.ok());
  // The placeholder :id_obj_rlt_cnt in the body is replaced by orc.id_obj_rlt_cnt, which ties the
  // subselect to the current row; the id then picks one line of it.
  EXPECT_EQ(b.q.innerSelect,
            "select orc.id_obj_rlt_cnt id\n,jsonb_build_object('id', cnt_ref, 'value', (select \"Счёт\" "
            "from (select id, n \"Счёт\" from t where r = orc.id_obj_rlt_cnt) d where id = cnt_ref)) as \"Счёт\"");
  EXPECT_EQ(b.q.search.front(), "\"Счёт\"::text");
  EXPECT_EQ(b.q.from, " from object_relation_count_service orc ");
  // A body that cannot be found is an error and not an empty column.
  Built missing;
  Build(missing, {Row(common::kTypeLink, "5", "Счёт", "cnt_ref", R"({"queryselect": "none"})")});
  EXPECT_FALSE(missing.st.ok());
}

// The order is chosen in steps: a sort picked by the user, then the columns' own settings, then a
// fallback.
TEST(ServTableOrder, Rules) {
  // A usable setting is a number with an optional direction. "2 desc" and "5" give two terms, the
  // second without a direction, while "x asc" has no number and is ignored.
  const std::vector<ServColumnRow> rows{Row(common::kTypeText, "1", "Скрыт", "vl", "{}", kHidden),
                                        Row(common::kTypeDate, "2", "Дата", "vl_d"),
                                        Row(common::kTypeText, "3", "Текст", "vl_t", R"({"sort": "2 desc"})"),
                                        Row(common::kTypeText, "4", "Ещё", "vl_e", R"({"sort": "5"})"),
                                        Row(common::kTypeText, "5", "Нет", "vl_n", R"({"sort": "x asc"})")};
  // The field sortByAfter is checked because OrderText may clear the table's SortBy.
  struct Case {
    std::string sortBy;
    bool desc;
    int64_t table;
    std::vector<ServColumnRow> rows;
    std::string order;
    std::string sortByAfter;
  };
  // Column 99 does not exist, so its sort is cleared; for table 20000011 the chosen sort is not
  // applied but stays set. Dates go through pparam.to_date because as text 02.01.2025 would come
  // before 31.12.2024. With no sort settings the first text column is used, descending, and a lone
  // bool column leaves the constant 1.
  const std::vector<Case> cases{
      {"", false, 5100, rows, " order by \"Текст\"->'value' desc,\"Ещё\"->'value' ", ""},
      {"2", true, 5100, rows,
       " order by pparam.to_date(\"Дата\"->(case when \"Дата\"?'sort' then 'sort' else 'value' end))  desc ", "2"},
      {"3", false, 5100, rows, " order by \"Текст\"->(case when \"Текст\"?'sort' then 'sort' else 'value' end)  asc ",
       "3"},
      {"99", false, 5100, rows, " order by  1 ", ""},
      {"3", false, 20000011, rows, " order by  1 ", "3"},
      {"",
       false,
       5100,
       {Row(common::kTypeText, "3", "Текст", "vl_t"), Row(common::kTypeText, "4", "Ещё", "vl_e")},
       " order by \"Текст\"->'value' desc ",
       ""},
      {"", false, 5100, {Row(common::kTypeBool, "3", "Флаг", "vl_b")}, " order by  1 ", ""},
      {"",
       false,
       5100,
       {Row(common::kTypeText, "3", "Текст", "vl_t"),
        Row(common::kTypeRowObject, "4", "Строки", "id_obj_mem",
            R"({"face": [{"value": "-"}], "sort": "\"Текст\" desc, \"x\""})")},
       " order by  \"Текст\"->'value' desc, \"x\"->'value' ",
       ""},
  };
  for (const auto& c : cases) {
    // Every case needs a fresh build, since OrderText writes to the table it is given.
    Built b;
    Build(b, c.rows);
    ASSERT_TRUE(b.st.ok());
    b.t.SortBy = c.sortBy;
    b.t.SortDesc = c.desc;
    EXPECT_EQ(OrderText(b.q, b.t, c.table), c.order) << c.sortBy;
    EXPECT_EQ(b.t.SortBy, c.sortByAfter);
  }
}

// The conditions together with the table they were built from; st holds the first failure of
// either filter step.
struct Filtered {
  Built b;
  TableConditions c;
  global::Status st;
};

// The setter runs after the columns are built, and the hard filter is added only if the first step
// succeeded. The third caption contains a double quote, so it has to be escaped wherever it is
// written as a name.
void Filter(Filtered& f, bool generated, const std::function<void(common::Table&)>& set) {
  Build(f.b, {Row(common::kTypeText, "3", "C", "vl_c"), Row(common::kTypeBool, "4", "Флаг", "vl_b"),
              Row(common::kTypeText, "5", "x\" or 1=1 --", "vl_x")});
  set(f.b.t);
  f.st = AddSearchAndColumnFilters(f.c, f.b.q, f.b.t, generated);
  if (f.st) f.st = AddHardFilter(f.c, f.b.q, f.b.t, generated);
}

// Puts the collected parameters into the text, so that a test can look at the literals and not
// only at the placeholders.
std::string Filled(const Filtered& f, const std::string& text) {
  std::string out;
  EXPECT_TRUE(dbpg::FillParams(text, f.c.params, nullptr, out).ok());
  return out;
}

TEST(ServTableFilters, SearchAndColumnFilters) {
  Filtered f;
  Filter(f, true, [](common::Table& t) {
    t.Filter = "a*b'c";
    // The key matches column C although [br] and the part from ∑ on are attached to it. The value
    // =ПУСТО asks for empty cells and becomes a null-or-blank test without a parameter, so the
    // next filter gets :__sf2.
    t.CustomFilter = common::TextMap{{"C[br]∑12", "=ПУСТО"}, {"Флаг", "Да"}};
  });
  ASSERT_TRUE(f.st.ok()) << f.st.error().Message();
  EXPECT_EQ(
      f.c.main,
      "where exists (select 1 from (select unnest (id_) t) d where d.t ilike :__sf1) and  (\"C\"->>'value' is null "
      "or \"C\"->>'value' = '')  and  case \"Флаг\"->>'value' when 'true' then 'Да' when 'false' then 'Нет' else "
      "\"Флаг\"->>'value' end ilike :__sf2 ");
  // The star becomes a percent sign and the quote is doubled. The cut at 81 characters is exactly
  // the length of the expected text.
  EXPECT_EQ(Filled(f, f.c.main).substr(0, 81),
            "where exists (select 1 from (select unnest (id_) t) d where d.t ilike '%a%b''c%')");
  EXPECT_NE(f.c.name.find("end  ilike :__sf2 "), std::string::npos);
  // The same filters are written a second time against column ids, C turning into "3", for use
  // where captions are not the column names.
  EXPECT_NE(f.c.id.find(" (\"3\"->>'value' is null or \"3\"->>'value' = '') "), std::string::npos);
  EXPECT_NE(f.c.id.find(" case \"4\"->>'value' when 'true'"), std::string::npos);
  EXPECT_EQ(Filled(f, ":__sf2"), "'%Да%'");
  EXPECT_TRUE(f.c.begun);
}

// With a generated statement every key has to name one of its columns; otherwise the filter step
// fails and the message repeats the key.
TEST(ServTableFilters, KeysAndValuesStayText) {
  Filtered unknown;
  Filter(unknown, true, [](common::Table& t) { t.CustomFilter = common::TextMap{{"Нет такой", "1"}}; });
  ASSERT_FALSE(unknown.st.ok());
  EXPECT_EQ(unknown.st.error().Message(), "фильтр по неизвестной колонке таблицы: Нет такой");
  Filtered hardUnknown;
  Filter(hardUnknown, true, [](common::Table& t) { t.HardFilter["Нет"] = {{"equal", "text", "1", false}}; });
  EXPECT_FALSE(hardUnknown.st.ok());

  // A table's own text names its columns itself: keys are only quoted.
  Filtered own;
  Filter(own, false, [](common::Table& t) {
    // The value contains text that looks like placeholders. It must come out unchanged inside its
    // literal, which means filled-in values are not scanned for parameters again.
    t.CustomFilter = common::TextMap{{"y\" or 1=1 --", "' or ':ap_x' = ':__hf1"}};
  });
  ASSERT_TRUE(own.st.ok());
  EXPECT_NE(own.c.name.find("case \"y\"\" or 1=1 --\"->>'value'"), std::string::npos);
  EXPECT_NE(Filled(own, own.c.name).find("ilike '%'' or '':ap_x'' = '':__hf1%'"), std::string::npos);

  Filtered known;
  // This key is a real caption of the table, so it is accepted and written with its inner quote
  // doubled.
  Filter(known, true, [](common::Table& t) { t.CustomFilter = common::TextMap{{"x\" or 1=1 --", "v"}}; });
  ASSERT_TRUE(known.st.ok());
  EXPECT_NE(known.c.main.find(" where  case \"x\"\" or 1=1 --\"->>'value'"), std::string::npos);
}

// The hard filter is keyed by caption, the mode that joins its values by column id: "or" under 3
// applies to the two values of C.
TEST(ServTableFilters, HardFilterGroupsByMode) {
  Filtered f;
  Filter(f, true, [](common::Table& t) {
    t.HardFilter["C"] = {{"equal", "text", "a", false}, {"equal", "text", "b'", false}};
    t.ExtendedFilter["3"].Mode = "or";
  });
  ASSERT_TRUE(f.st.ok());
  EXPECT_TRUE(f.c.main.starts_with(" where  ( ")) << f.c.main;
  EXPECT_NE(f.c.main.find(" or "), std::string::npos);
  // With only a hard filter set, the caption-based texts are identical and the id-based one stays
  // empty.
  EXPECT_EQ(f.c.main, f.c.name);
  EXPECT_TRUE(f.c.id.empty());
  EXPECT_NE(Filled(f, f.c.main).find("'b'''"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::serv

namespace tarvik::serv {
namespace {

// The first argument adds the organisation check, and the second is appended as it is, so it has
// to bring its own leading blank and "and".
TEST(ServTableStatement, RowCondition) {
  EXPECT_EQ(BaseCondition(false, ""), " where orc.id_serv = :id_serv and orc.id_prmt = :id_prmt and id_pers = :userId");
  // The organisation and the user are bound values; an empty organisation reads as none.
  EXPECT_EQ(BaseCondition(true, " and x"),
            " where orc.id_serv = :id_serv and orc.id_prmt = :id_prmt and id_pers = :userId and "
            "pobj.is_access_org(:userId::uuid, orc.id_obj_mem, orc.id_prmt, nullif(:id_grown, '')::uuid) and x");
  // Without any columns the statement must still be valid: the array needs its text[] cast because
  // PostgreSQL cannot infer the type of an empty one.
  ServQuery none;
  EXPECT_EQ(MainStatement(none, ""),
            "select id,  id_ from (select id, ARRAY[]::text[] id_\n from (select orc.id_obj_rlt_cnt id\n"
            " from object_relation_count_service orc \n\n) d ) d ");
}

}  // namespace
}  // namespace tarvik::serv
