// The query layers of service tables, built from column descriptions and a request without a
// database: the texts as the database receives them, bound values filled in.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/dbpg/named_sql.h"
#include "internal/server/serv/request_text.h"
#include "tests/internal/server/serv/columns_kit.h"

namespace tarvik::serv {
namespace {

using tarvik::testing::ServiceColumn;

// One column of each type that gets its own treatment in filters and sorts. The ids come back in
// the expected texts as "11" and "filter_11".
std::vector<common::TypeASP> Columns() {
  return {ServiceColumn(11, "Наименование", "text"), ServiceColumn(12, "Сумма", "numeric"), ServiceColumn(13, "Подписан", "bool"),
          ServiceColumn(14, "Время", "time")};
}

// The Where elements from the third to the last but one, bound values filled.
std::vector<std::string> Conditions(const dbpg::RequestText& rt) {
  std::vector<std::string> out;
  // Where opens with two closing brackets of layers and ends with a third; the conditions stand
  // between them. A bare table has just those three, so the loop does not run. Writing i + 1 <
  // size() instead of i < size() - 1 also keeps an empty Where from wrapping around.
  for (size_t i = 2; i + 1 < rt.Where.size(); ++i) {
    std::string filled;
    // Filling the placeholders lets a test compare one readable text instead of placeholder names
    // and a separate map.
    EXPECT_TRUE(dbpg::FillParams(rt.Where[i], rt.Params, nullptr, filled));
    out.push_back(filled);
  }
  return out;
}

// Takes the table by reference because the build writes back to it. A failed build is recorded and
// gives an empty text, so callers can go on without a check of their own.
dbpg::RequestText Build(common::Table& table, const ServiceTableConfig& config = {},
                        std::vector<common::TypeASP> columns = Columns()) {
  auto rt = BuildRequestText(columns, table, config);
  EXPECT_TRUE(rt.ok()) << rt.error().Message();
  return rt.ok() ? *rt : dbpg::RequestText{};
}

TEST(ServiceRequestText, ABareTableGetsItsRowLayerAndNothingElse) {
  common::Table table;
  std::vector<common::TypeASP> columns{ServiceColumn(11, "Наименование", "text"), ServiceColumn(13, "Подписан", "bool", false)};
  auto rt = Build(table, {}, columns);
  // The column made with false is missing from the inner list of cells but still gets its
  // filter_13, so it can be filtered on without being answered. A bool is turned into "да" or
  // "нет", the words a search has to match.
  EXPECT_EQ(rt.Select,
            "select d.* from ( select d.id,d.\"11\",d.lev from (select d.* ,case lev when 0 then "
            "d.\"11\"->>(case when d.\"11\"?'filter' then 'filter' else 'value' end)end as \"filter_11\""
            ",case lev when 0 then case when (d.\"13\"->>'value')::bool = true then 'да' else 'нет' end end as "
            "\"filter_13\" from ( ");
  // One closing bracket for each of the three that Select opens. Conditions go in after the
  // second, where the filter_ columns of the layer below can already be named.
  EXPECT_EQ(rt.Where, (std::vector<std::string>{") d", ") d", ") d"}));
  EXPECT_TRUE(rt.OrderBy.empty());
  EXPECT_TRUE(rt.IsSumColumn);
  EXPECT_FALSE(rt.IsRowSpan);
  EXPECT_TRUE(rt.Limit.empty());
}

TEST(ServiceRequestText, SumsRowSpansServiceSortsAndLevelFilters) {
  auto columns = Columns();
  columns[1].SumColumn = true;
  // Level 0 limits the sum to the detail rows, so group rows are not counted a second time.
  columns[1].SumColumnLevel = 0;
  columns[1].SumColumnRound = 2;
  columns[3].SumColumnExpression = "sum((:id_prmt->>'value')::interval) over ()";
  // The dynamic id becomes part of the column's key: 14 and "5" give 14_5, which also replaces
  // :id_prmt in the expression.
  columns[3].IdDynamic = "5";
  ServiceTableConfig config;
  // The sort column has to be passed up through the select list, otherwise an outer "order by"
  // could not name it.
  config.serviceSortColumns = "d.grp";
  config.rowSpans = {{"row_number() over (order by d.id) as \"rowspan_12\"", "count(1) over (partition by d.grp) as \"rowspan_count_12\""}};
  // The levels are given out of order and with a key that is no number: the text must come out as
  // 1, 2 and without "x". Level 0, the row's own value, is added without being listed.
  config.tableLevelFilter = boost::json::parse(R"([{"2": "d.top", "1": "d.grp", "x": "skipped"}])").as_array();
  // "marker" names the column that holds the level for this list, so column 12 switches on lvl
  // instead of lev.
  config.columnLevelFilters = boost::json::parse(R"({"12": [{"marker": "lvl", "1": "d.grp"}], "13": []})").as_object();
  common::Table table;
  auto rt = Build(table, config, columns);
  EXPECT_TRUE(rt.IsRowSpan);
  // The span expressions go straight into the select list, so the separate text stays empty.
  EXPECT_TRUE(rt.RowSpan.empty());
  // The sum prefers sumcolval to the shown value and turns a null total into 0. Ordering the
  // window by a constant makes all rows peers, so every row gets the full total. It is computed in
  // the layer that holds the conditions, so rows filtered out are not summed.
  const std::string sum =
      ",pglobal.jsonb_merge(d.\"12\",jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(coalesce(round("
      "(sum(case when lev = 0 then (\"12\"->>(case when \"12\"?'sumcolval' then 'sumcolval' else 'value' end))::numeric "
      "end) over (order by 1)), 2),0)::text)))) \"12\"";
  const std::string expr = ",pglobal.jsonb_merge(d.\"14_5\",jsonb_build_object('sumcolumn', sum((14_5->>'value')::interval) over ()))"
                           " \"14_5\"";
  EXPECT_NE(rt.Select.find("select d.* from ( select d.id,d.\"11\"" + sum + ",d.\"13\"" + expr +
                           ",d.lev,d.grp,row_number() over (order by d.id) as \"rowspan_12\",count(1) over (partition by "
                           "d.grp) as \"rowspan_count_12\" from (select d.* "),
            std::string::npos)
      << rt.Select;
  // The table's levels for columns without a list of their own (also an empty one), in level
  // order; a column's own first object with its marker.
  const std::string v11 = "d.\"11\"->>(case when d.\"11\"?'filter' then 'filter' else 'value' end)";
  // A group row's filter value is the values of all rows in its partition, joined by '#-#'. The
  // conditions split it again at the same mark, which is how a group is found through its rows.
  // This happens below the layer with the conditions, so a group still sees rows that the filter
  // will drop.
  EXPECT_NE(rt.Select.find(",case lev when 0 then " + v11 + " when 1 then string_agg(" + v11 +
                           ", '#-#') over (partition by d.grp order by 1)  when 2 then string_agg(" + v11 +
                           ", '#-#') over (partition by d.top order by 1) end as \"filter_11\""),
            std::string::npos)
      << rt.Select;
  const std::string v12 = "d.\"12\"->>(case when d.\"12\"?'filter' then 'filter' else 'value' end)";
  EXPECT_NE(rt.Select.find(",case lvl when 0 then " + v12 + " when 1 then string_agg(" + v12 +
                           ", '#-#') over (partition by d.grp order by 1) end as \"filter_12\""),
            std::string::npos);
  EXPECT_NE(rt.Select.find(",case lev when 0 then case when (d.\"13\"->>'value')::bool = true then 'да' else 'нет' end  when 1"),
            std::string::npos);
}

TEST(ServiceRequestText, SearchIsBoundOverEveryFilterColumn) {
  common::Table table;
  table.Filter = "O'Brien*";
  auto rt = Build(table);
  ASSERT_EQ(Conditions(rt).size(), 1u);
  // The search joins all filter columns with the same mark and splits them once, so a match has to
  // lie within a single value. The star becomes % inside the surrounding pair, hence the two at
  // the end, and the quote is doubled when the value is filled in.
  EXPECT_EQ(Conditions(rt)[0],
            " exists (select 1 from (select unnest(string_to_array(\"filter_11\"|+'#-#'|+\"filter_12\"|+'#-#'|+"
            "\"filter_13\"|+'#-#'|+\"filter_14\", '#-#')) t ) f where t ilike '%O''Brien%%') ");
  EXPECT_EQ(rt.Where[2].find("O'Brien"), std::string::npos);  // only the placeholder stands in the text
}

TEST(ServiceRequestText, ColumnFilters) {
  struct Case {
    std::string key, text, condition;
  };
  // Every comparison opens by splitting the filter value into its parts; the cases differ in the
  // cast and the test that follow.
  const std::string u = " exists (select 1 from (select unnest(string_to_array(";
  // A leading sign compares only where the type can be ordered: ">5" on a text column drops the
  // sign and searches for 5, while on a number it casts both sides. "=пусто" tests a text column
  // for emptiness but is an ordinary search word on a bool. A bare hour with a sign is completed,
  // 8 to 8:00; without a sign it stays a text search.
  const std::vector<Case> cases{
      {"Сумма[br]∑ 120", ">5", u + "\"filter_12\", '#-#'))::numeric t ) f where t > '5'::numeric) "},
      {"Сумма", " <=1,5 ", u + "\"filter_12\", '#-#'))::numeric t ) f where t < '=1.5'::numeric) "},
      {"Наименование", ">5", u + "\"filter_11\", '#-#')) t ) f where t ilike '%5%') "},
      {"Наименование", "=пусто", " pglobal.is_empty(\"filter_11\")"},
      {"Наименование", "!=пусто", " not  pglobal.is_empty(\"filter_11\")"},
      {"Подписан", "=пусто", u + "\"filter_13\", '#-#')) t ) f where t ilike '%пусто%') "},
      {"Время", ">8", u + "\"filter_14\", '#-#'))::time t ) f where t > '8:00'::time) "},
      {"Время", "8", u + "\"filter_14\", '#-#')) t ) f where t ilike '%8%') "},
      {"Наименование", "a'b*c", u + "\"filter_11\", '#-#')) t ) f where t ilike '%a''b%c%') "},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, because the build rewrites CustomFilter.
    common::Table table;
    table.CustomFilter = common::TextMap{{c.key, c.text}};
    auto rt = Build(table);
    EXPECT_EQ(Conditions(rt), std::vector<std::string>{c.condition}) << c.key << " " << c.text;
  }
}

TEST(ServiceRequestText, ColumnFiltersAreRekeyedByCaptionOnlyWhenOneMatched) {
  auto columns = Columns();
  // The key "Сумма" must still find the column after its caption has changed, so the lookup cannot
  // rest on the caption alone.
  columns[1].Caption = "Сумма, руб";
  common::Table table;
  table.CustomFilter = common::TextMap{{"Сумма", " 7 "}, {"Нет такой", "x"}};
  auto rt = Build(table, {}, columns);
  // The map is rebuilt from the matches: the key becomes the current caption, the value is trimmed
  // from " 7 " to "7", and the unknown key is gone.
  EXPECT_EQ(*table.CustomFilter, (common::TextMap{{"Сумма, руб", "7"}}));
  EXPECT_EQ(Conditions(rt).size(), 1u);

  common::Table none;
  none.CustomFilter = common::TextMap{{"Нет такой", "x"}};
  auto unchanged = Build(none);
  // With no match at all the map is left as it came, and no condition is written.
  EXPECT_EQ(*none.CustomFilter, (common::TextMap{{"Нет такой", "x"}}));
  EXPECT_TRUE(Conditions(unchanged).empty());
}

TEST(ServiceRequestText, SearchTemplatesTakeTheValueOnlyInsideTheirQuotes) {
  auto columns = Columns();
  ServiceTableConfig config;
  config.searchTemplateColumns = {"11"};
  columns[0].Filter = "d.\"11\"->>'value' ilike '%:filter_c11%'";
  common::Table table;
  table.CustomFilter = common::TextMap{{"Наименование", "O'B*"}};
  auto rt = Build(table, config, columns);
  // The finished template is stored under its placeholder's name, with the quote doubled and the
  // star turned into %.
  EXPECT_EQ(rt.ParamFilter.at("filter_c11"), "d.\"11\"->>'value' ilike '%O''B%%'");

  common::Table untouched;
  // Without a filter the entry is still there, with an empty text, so the placeholder always has
  // something to be replaced by.
  EXPECT_EQ(Build(untouched, config, columns).ParamFilter.at("filter_c11"), "");

  // Doubling quotes only keeps a value inside a plain literal. It does nothing for a bare
  // placeholder or a dollar-quoted text, and in an E'' literal a backslash could still escape the
  // closing quote.
  for (std::string bad : {"d.\"11\"->>'value' = :filter_c11", "d.\"11\"->>'value' ilike E'%:filter_c11%'",
                          "d.\"11\"->>'value' = $$:filter_c11$$"}) {
    columns[0].Filter = bad;
    common::Table t;
    t.CustomFilter = common::TextMap{{"Наименование", "x') or 1=1 --"}};
    auto failed = BuildRequestText(columns, t, config);
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(failed.error().Message(), "шаблон поиска колонки 11 ставит значение вне кавычек");
  }
}

TEST(ServiceRequestText, HardFilters) {
  const std::string u = "unnest(string_to_array(\"filter_11\", '#-#'))";
  // With comparer set, the value is the caption of another column, whose values are compared
  // instead of a constant.
  auto item = [](std::string condition, std::string type, std::string value, bool comparer = false) {
    return common::HardFilterItem{std::move(condition), std::move(type), std::move(value), comparer};
  };
  {
    common::Table table;
    table.HardFilter["Наименование"] = {item("contains", "text", "ab"), item("equal", "text", "O'B")};
    // The mode is read without regard to case and looked up by column id, while the filters are
    // keyed by caption.
    table.ExtendedFilter["11"].Mode = "OR";
    auto c = Conditions(Build(table));
    // Two conditions on one column give five elements: bracket, condition, joining word,
    // condition, bracket.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0], " ( ");
    EXPECT_EQ(c[1], " exists (select 1 from (select " + u + " t ) f where t ilike any (select '%'|+q.vl|+'%' from "
                    "(select 'ab' vl) q)) ");
    EXPECT_EQ(c[2], " or ");
    EXPECT_EQ(c[3], " exists (select 1 from (select " + u + " t ) f where t = any (select q.vl from (select 'O''B' vl) q)) ");
    EXPECT_EQ(c[4], " ) ");
  }
  {
    common::Table table;
    table.HardFilter["Наименование"] = {item("empty", "text", "")};
    // The unknown word is skipped without leaving a second "and" behind, and "1,5" is read as 1.5.
    table.HardFilter["Сумма[br]∑ 5"] = {item("greater", "number", "1,5"), item("no-such-word", "number", "1"),
                                       item("less", "number", "9")};
    // A mode that is neither word falls back to "and".
    table.ExtendedFilter["12"].Mode = "xor";
    auto c = Conditions(Build(table));
    const std::string n = "unnest(string_to_array(\"filter_12\", '#-#'))";
    // A single condition gets no brackets. No joining word stands between the two columns' parts
    // either; only conditions inside one column's brackets carry theirs.
    EXPECT_EQ(c, (std::vector<std::string>{
                     " coalesce(\"filter_11\",'') = '' ", " ( ",
                     " exists (select 1 from (select (" + n + ")::numeric t ) f where t > any (select "
                     "pglobal.is_number(q.vl) from (select '1.5' vl) q)) ",
                     " and ",
                     " exists (select 1 from (select (" + n + ")::numeric t ) f where t < any (select "
                     "pglobal.is_number(q.vl) from (select '9' vl) q)) ",
                     " ) "}));
  }
  {
    common::Table table;
    table.HardFilter["Наименование"] = {item("range", "date", "01.01.2026 ~ 31.01.2026"), item("range", "date", "no tilde"),
                                       item("range", "text", "a ~ b"), item("after", "text", "x"),
                                       item("contains", "text", "Сумма", true), item("contains", "text", "Нет", true),
                                       item("not-equal", "interval", "5")};
    auto c = Conditions(Build(table));
    // Three of the seven items are written: the date range, the comparison with "Сумма" and the
    // interval. With two joining words and two brackets that makes seven elements. A range without
    // a tilde, a range or "after" on text, and an unknown column to compare with are skipped.
    ASSERT_EQ(c.size(), 7u);
    // Bracketed parts are stripped from the cell before it is read as a date, and the range is
    // split at the tilde with the blanks around it removed.
    EXPECT_EQ(c[1], " exists (select 1 from (select pparam.to_date(regexp_replace(" + u +
                        ",'\\[.*?\\]','','g')) t ) f where t between pparam.to_date('01.01.2026') and "
                        "pparam.to_date('31.01.2026')) ");
    EXPECT_EQ(c[3], " exists (select 1 from (select " + u + " t ) f where t ilike any (select '%'|+q.vl|+'%' from "
                    "(select case t when 'true' then 'Да' when 'false' then 'Нет' else t end vl from "
                    "unnest(string_to_array(\"filter_12\", '#-#')) t) q)) ");
    // A bare number of hours is completed before the cast: "5" becomes 5:00.
    EXPECT_EQ(c[5], " exists (select 1 from (select (" + u + ")::interval t ) f where t <!> any (select "
                    "q.vl::interval from (select '5:00' vl) q)) ");
  }
  {
    common::Table table;  // nothing written: no brackets, no joining word
    table.HardFilter["Наименование"] = {item("range", "text", "a"), item("what", "text", "b")};
    table.HardFilter["Нет такой"] = {item("empty", "text", "")};
    EXPECT_TRUE(Conditions(Build(table)).empty());
  }
}

TEST(ServiceRequestText, Sorting) {
  auto columns = Columns();
  columns.push_back(ServiceColumn(15, "Создан", "timestamptz"));
  common::Table table;
  table.SortBy = "12";
  table.SortDesc = true;
  // A cell may carry a separate "sort" value, which is used before the shown one. The cast
  // matters, since as text 10 would come before 9.
  EXPECT_EQ(Build(table, {}, columns).OrderBy,
            (std::vector<std::string>{"order by", "(\"12\"->>(case when \"12\"?'sort' then 'sort' else 'value' end))::numeric",
                                      "desc"}));
  ServiceTableConfig config;
  // The flag tells whether a chosen column replaces the table's sort. With false the table's sort
  // and the level stay in front, so rows do not leave their groups.
  config.sort = std::make_pair(std::string("d.grp"), false);
  table.SortBy = "15";
  table.SortDesc = false;
  EXPECT_EQ(Build(table, config, columns).OrderBy,
            (std::vector<std::string>{"order by", "d.grp , lev desc, ", "pglobal.jsonstr2date(\"15\"->>'value')", "asc"}));
  config.sort->second = true;
  table.SortBy = "13";
  EXPECT_EQ(Build(table, config, columns).OrderBy,
            (std::vector<std::string>{"order by", "(\"13\"->>'value')::bool", "asc"}));
  table.SortBy = "99";  // no such column: as without a choice
  // An unknown column falls back to the table's sort even though the flag lets a choice replace
  // it.
  EXPECT_EQ(Build(table, config, columns).OrderBy, (std::vector<std::string>{"order by", "d.grp"}));
  table.SortBy.clear();
  EXPECT_TRUE(Build(table, {}, columns).OrderBy.empty());
}

TEST(ServiceRequestText, AFirstRunMergesDefaultsAndMayShowNoRows) {
  ServiceTableConfig config;
  config.manualReload = true;
  // Only text defaults are taken: the number for "Время" is left out.
  config.defaultFilters = boost::json::parse(R"({"Наименование": "ст*", "Время": 5})").as_object();
  common::Table table;
  table.FirstRun = true;
  table.CustomFilter = common::TextMap{{"Сумма", "1"}, {"Наименование", "old"}};
  auto rt = Build(table, config);
  EXPECT_FALSE(table.FirstRun);
  // A default wins over the request's value for the same column ("old" gives way to "ст*"), while
  // filters on other columns are kept.
  EXPECT_EQ(*table.CustomFilter, (common::TextMap{{"Наименование", "ст*"}, {"Сумма", "1"}}));
  auto c = Conditions(rt);
  ASSERT_EQ(c.size(), 3u);
  // The false condition stops all rows, yet both column filters are still written after it, which
  // makes three.
  EXPECT_EQ(c[0], " 1  = 0 ");

  common::Table later;
  // The same configuration without FirstRun adds neither the defaults nor the false condition.
  EXPECT_TRUE(Conditions(Build(later, config)).empty());
}

TEST(ServiceRequestText, DynamicConditionJoinsOutsideGroups) {
  dbpg::RequestText rt;
  rt.Params = {{"__sv1", dbpg::Param(std::string("O'Brien"))}};
  rt.Where = {") d", ") d", " ( ", "a", " or ", "b", " ) ", "c = :__sv1", ") d"};
  // The first two elements and the last are left out, being brackets of layers. AND is added only
  // between parts outside a group, because a group already holds its joining words. Bound values
  // are filled in, so the result stands without the parameter map.
  auto text = DynamicCondition(rt);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "  (  a  or  b  )  AND  c = 'O''Brien'");
  rt.Where = {") d", ") d", ") d"};
  EXPECT_EQ(*DynamicCondition(rt), "");
}

TEST(ServiceRequestText, ReplaceBBCode) {
  EXPECT_EQ(replaceBBCode("Сумма[BR]за[bs][bs]год"), "Сумма за год");
  // Pairs of spaces are halved in one pass, so four leave two. In the line above, two tags in a
  // row give two spaces and end as one.
  EXPECT_EQ(replaceBBCode("a    b"), "a  b");
  EXPECT_EQ(replaceBBCode("[b]x[/b]"), "[b]x[/b]");
}

}  // namespace
}  // namespace tarvik::serv
