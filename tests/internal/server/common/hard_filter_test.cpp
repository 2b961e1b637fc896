/*
 * Compares the SQL text that GetHardFilter builds from a filter, without a database. Filter runs
 * it and lets dbpg::FillParams put the bound values in, so most tests compare one finished text,
 * while the raw fragment and its parameters stay at hand for checks on binding. The expected texts
 * are put together from small helpers that spell out how a column is read. Tests that look at
 * changes to the caller's filter, or at the parameter prefix, call GetHardFilter directly.
 */
#include "internal/server/common/hard_filter.h"

#include <gtest/gtest.h>

namespace tarvik::common {
namespace {

// The column forms, written out as the filter forms define them.
std::string C(const std::string& q, const std::string& filtered = "") {
  // The column read and the column that picks the member can differ: C of "B" with "A" reads B,
  // but takes its 'filter' member when A has that key. With one argument both are the same column.
  const std::string f = filtered.empty() ? q : filtered;
  return q + "->>(case when " + f + "?'filter' then 'filter' else 'value' end)";
}
// Text conditions see Да and Нет in place of true and false; any other cell falls through to its
// own text, which is why C(q) appears twice.
std::string T(const std::string& q) {
  return " case " + C(q) + " when 'true' then 'Да' when 'false' then 'Нет' else " + C(q) + " end";
}
// Tags in square brackets are removed before the conversion, so [b]20.01.2024[/b] is read as
// 20.01.2024. The lazy .*? ends each match at the nearest closing bracket; a greedy one would
// swallow the date too.
std::string DateOf(const std::string& q) { return "pparam.to_date(regexp_replace((" + C(q) + "),'\\[.*?\\]','','g'))"; }

HardFilterItem Item(std::string word, std::string type, std::string value, bool comparer = false) {
  return HardFilterItem{std::move(word), std::move(type), std::move(value), comparer};
}

// The text has the values filled in as literals; raw keeps the placeholders and the parameters
// apart.
struct Filled {
  std::string text;
  bool hasWhere;
  HardFilterResult raw;
};

// Takes the filter by value, so columns that GetHardFilter erases are not seen missing by the
// caller.
Filled Filter(HardFilter hf, bool hasWhere = false, const std::vector<std::string>* allowed = nullptr,
              const ExtendedFilter& ef = {}, const std::map<std::string, std::string>& keyToParam = {},
              bool jsonMode = true) {
  auto r = GetHardFilter(hf, hasWhere, allowed, jsonMode, ef, keyToParam);
  std::string text;
  EXPECT_TRUE(dbpg::FillParams(r.fragment, r.params, nullptr, text).ok());
  return {text, r.hasWhere, r};
}

// No condition means no joining word, and the flag comes back as it went in, so that a fragment
// added later still opens correctly.
TEST(GetHardFilter, EmptyFilterKeepsTheFlag) {
  auto r = Filter({}, true);
  EXPECT_EQ(r.text, "");
  EXPECT_TRUE(r.hasWhere);
  EXPECT_FALSE(Filter({}, false).hasWhere);
}

TEST(GetHardFilter, ContainsBindsThePattern) {
  auto r = Filter({{"T", {Item("contains", "text", "ab*c")}}});
  EXPECT_EQ(r.text,
            " where  case \"T\"->>(case when \"T\"?'filter' then 'filter' else 'value' end) when 'true' then 'Да' when "
            "'false' then 'Нет' else \"T\"->>(case when \"T\"?'filter' then 'filter' else 'value' end) end ilike "
            "'%ab%c%' ");
  EXPECT_TRUE(r.hasWhere);
  // The value is not in the raw fragment, only the name of its parameter. The star became % and
  // "contains" put one more on each side.
  EXPECT_NE(r.raw.fragment.find(" ilike :__hf1 "), std::string::npos);
  ASSERT_EQ(r.raw.params.size(), 1u);
  EXPECT_EQ(std::get<std::string>(r.raw.params.at("__hf1").Value()), "%ab%c%");
}

TEST(GetHardFilter, ModesOfOneColumnAndColumnsJoinedByAnd) {
  const HardFilter two{{"A", {Item("contains", "text", "a"), Item("contains", "text", "b")}}};
  const std::string a = T("\"A\"") + " ilike '%a%' ", b = T("\"A\"") + " ilike '%b%' ";
  // The joining word is found in two steps: the column name A leads to the key 15, and the
  // extended filter's entry under 15 holds the word.
  const std::map<std::string, std::string> keys{{"A", "15"}};
  struct Case {
    ExtendedFilter ef;
    std::string joined;
  };
  // With "or" under key 15 the two conditions are joined by or. A missing entry, an empty word,
  // "OR;x" and an entry under another key all fall back to and, so the odd text does not reach the
  // statement.
  const Case cases[] = {
      {{{"15", {{}, "or"}}}, " where  ( " + a + " or " + b + " ) "},
      {{}, " where  ( " + a + " and " + b + " ) "},
      {{{"15", {{}, "OR;x"}}}, " where  ( " + a + " and " + b + " ) "},
      {{{"15", {{}, ""}}}, " where  ( " + a + " and " + b + " ) "},
      {{{"16", {{}, "or"}}}, " where  ( " + a + " and " + b + " ) "},
  };
  for (const auto& c : cases) EXPECT_EQ(Filter(two, false, nullptr, c.ef, keys).text, c.joined);

  // B is listed first but comes out second, as the columns are sorted by name. The flag is already
  // true, so the fragment opens with " and ".
  auto cols = Filter({{"B", {Item("equal", "text", "x")}}, {"A", {Item("equal", "text", "y")}}}, true);
  EXPECT_EQ(cols.text, " and " + T("\"A\"") + " = 'y'  and " + T("\"B\"") + " = 'x' ");
}

TEST(GetHardFilter, ValueForms) {
  const std::string q = "\"V\"";
  struct Case {
    HardFilterItem item;
    std::string condition;  // without the leading " where "
  };
  // The type decides how the value is rewritten: the number 1,5 becomes 1.5, even where "contains"
  // compares it as text, and the time 9 becomes 9:00 while 10:30 is kept. A range is split at the
  // ~ into its two bounds. The conditions "empty", "not-empty", "yes" and "no" use no value.
  const Case cases[] = {
      {Item("equal", "text", "O'Brien"), T(q) + " = 'O''Brien' "},
      {Item("not-equal", "text", "a*"), T(q) + " != 'a%' "},
      {Item("equal", "number", "1,5"), "pglobal.is_number(" + C(q) + ") = pglobal.is_number('1.5') "},
      {Item("less", "number", "2"), "pglobal.is_number(" + C(q) + ") < pglobal.is_number('2') "},
      {Item("equal", "time", "9"), "(" + C(q) + ")::time = ('9:00')::time "},
      {Item("greater", "time", "10:30"), "(" + C(q) + ")::time > ('10:30')::time "},
      {Item("greater-or-equal", "interval", "12"), "(" + C(q) + ")::interval >= ('12:00')::interval "},
      {Item("equal", "date", "01.02.2024"), DateOf(q) + " = pparam.to_date('01.02.2024') "},
      {Item("after", "datetime", "01.02.2024"), DateOf(q) + " > pparam.to_date('01.02.2024') "},
      {Item("before-inclusive", "date", "1"), DateOf(q) + " <= pparam.to_date('1') "},
      {Item("after-inclusive", "date", "1"), DateOf(q) + " >= pparam.to_date('1') "},
      {Item("before", "date", "1"), DateOf(q) + " < pparam.to_date('1') "},
      {Item("less-or-equal", "number", "1"), "pglobal.is_number(" + C(q) + ") <= pglobal.is_number('1') "},
      {Item("range", "date", "01.01.2024 ~ 31.01.2024"),
       DateOf(q) + " between pparam.to_date('01.01.2024') and pparam.to_date('31.01.2024') "},
      {Item("not-contains", "text", "a"), T(q) + " not ilike '%a%' "},
      {Item("start-with", "text", "a"), T(q) + " ilike 'a%' "},
      {Item("not-start-with", "text", "(x"), T(q) + " not ilike '(x%' "},
      {Item("end-with", "text", "a"), T(q) + " ilike '%a' "},
      {Item("not-end-with", "text", "a"), T(q) + " not ilike '%a' "},
      {Item("contains", "number", "1,5"), T(q) + " ilike '%1.5%' "},
      {Item("empty", "text", "ignored"), " trim(coalesce(case " + C(q) +
                                             " when 'true' then 'Да' when 'false' then 'Нет' else " + C(q) +
                                             " end,'')) = '' "},
      {Item("not-empty", "date", ""), " trim(coalesce(case " + C(q) +
                                          " when 'true' then 'Да' when 'false' then 'Нет' else " + C(q) +
                                          " end,'')) != '' "},
      {Item("yes", "bool", ""), " coalesce((case (" + C(q) + ") when 'Да' then true when 'Нет' then false else (" +
                                    C(q) + ")::bool end),false) "},
      {Item("no", "bool", ""), " not coalesce((case (" + C(q) + ") when 'Да' then true when 'Нет' then false else (" +
                                   C(q) + ")::bool end),false) "},
  };
  for (const auto& c : cases) {
    auto r = Filter({{"V", {c.item}}});
    EXPECT_EQ(r.text, " where " + c.condition) << c.item.Condition << " " << c.item.Type << " " << c.item.Value;
  }
}

TEST(GetHardFilter, ItemsThatYieldNothing) {
  // Here the condition does not suit the type, the range lacks its second bound, the word is
  // unknown or empty, or the value holds a zero byte. The explicit length 3 is needed because a
  // plain literal would end at that byte.
  const HardFilterItem nothing[] = {
      Item("less", "text", "a"),
      Item("after", "bool", "a"),
      Item("range", "number", "1 ~ 2"),
      Item("range", "date", "01.01.2024"),
      Item("like", "text", "a"),
      Item("", "text", "a"),
      Item("equal", "text", std::string("a\0b", 3)),
  };
  for (const auto& item : nothing) {
    auto r = Filter({{"V", {item}}});
    EXPECT_EQ(r.text, "") << item.Condition << " " << item.Type;
    // The flag must stay false too, or the next fragment would open with " and " although no "
    // where " came before it.
    EXPECT_FALSE(r.hasWhere);
    EXPECT_TRUE(r.raw.params.empty());
  }
  EXPECT_EQ(Filter({{std::string("a\0b", 3), {Item("equal", "text", "a")}}}).text, "");

  // An unknown word between two valid items leaves the other two joined.
  auto r =
      Filter({{"V", {Item("contains", "text", "a"), Item("nonsense", "text", "b"), Item("contains", "text", "c")}}});
  EXPECT_EQ(r.text, " where  ( " + T("\"V\"") + " ilike '%a%'  and " + T("\"V\"") + " ilike '%c%'  ) ");
}

TEST(GetHardFilter, ColumnNames) {
  // The name is cut at [br], which leaves Сумма as the column.
  EXPECT_EQ(Filter({{"Сумма[br]∑[bs]100", {Item("equal", "text", "1")}}}).text, " where " + T("\"Сумма\"") + " = '1' ");
  // A quote inside a name is doubled, so the name remains a single identifier.
  EXPECT_EQ(Filter({{"a\"b", {Item("equal", "text", "1")}}}).text, " where " + T("\"a\"\"b\"") + " = '1' ");
  // With jsonMode false the column itself is read and no member is chosen.
  auto plain = Filter({{"V", {Item("contains", "text", "a")}}}, false, nullptr, {}, {}, false);
  EXPECT_EQ(plain.text, " where  case \"V\" when 'true' then 'Да' when 'false' then 'Нет' else \"V\" end ilike '%a%' ");
}

TEST(GetHardFilter, AllowedColumns) {
  const std::vector<std::string> allowed{"A"};
  HardFilter hf{{"A", {Item("equal", "text", "1")}}, {"B", {Item("equal", "text", "2")}}};
  // Columns that are not allowed are erased from the caller's own filter, so B is gone from hf
  // after the call. Code that still needs the full filter has to copy it beforehand.
  auto r = GetHardFilter(hf, false, &allowed, true, {}, {});
  std::string text;
  ASSERT_TRUE(dbpg::FillParams(r.fragment, r.params, nullptr, text).ok());
  EXPECT_EQ(text, " where " + T("\"A\"") + " = '1' ");
  EXPECT_EQ(hf.size(), 1u);
  EXPECT_TRUE(hf.contains("A"));

  HardFilter onlyB{{"B", {Item("equal", "text", "2")}}};
  auto none = GetHardFilter(onlyB, true, &allowed, true, {}, {});
  EXPECT_EQ(none.fragment, "");
  EXPECT_TRUE(none.hasWhere);
  EXPECT_TRUE(onlyB.empty());

  // A sum caption is cut before the name is looked up.
  HardFilter summed{{"A[br]∑[bs]5", {Item("equal", "text", "2")}}};
  EXPECT_NE(GetHardFilter(summed, false, &allowed, true, {}, {}).fragment, "");
}

TEST(GetHardFilter, ComparerReadsTheOtherColumnsMemberChosenByTheFilteredOne) {
  // With the last flag set, the value names a column: B is read in place of a literal, and nothing
  // is bound.
  auto r = Filter({{"A", {Item("equal", "text", "B", true)}}});
  const std::string o = C("\"B\"", "\"A\"");
  EXPECT_EQ(r.text, " where " + T("\"A\"") + " = ''|+ case (" + o +
                        ") when 'true' then 'Да' when 'false' then 'Нет' else (" + o + ") end |+ '' ");
  EXPECT_TRUE(r.raw.params.empty());

  auto like = Filter({{"A", {Item("contains", "text", "B", true)}}});
  EXPECT_NE(like.text.find(" ilike '%'|+ case ("), std::string::npos);
  EXPECT_NE(like.text.find(" end |+ '%' "), std::string::npos);

  const std::vector<std::string> allowed{"A"};
  // The allowed list also applies to the column a comparer names. B is not on it, so the first
  // item drops out although A itself is allowed.
  HardFilter hf{{"A", {Item("equal", "text", "B", true), Item("equal", "text", "x")}}};
  auto limited = GetHardFilter(hf, false, &allowed, true, {}, {});
  std::string text;
  ASSERT_TRUE(dbpg::FillParams(limited.fragment, limited.params, nullptr, text).ok());
  // The column came with two items, and the parentheses stay even though one of them yielded
  // nothing.
  EXPECT_EQ(text, " where  ( " + T("\"A\"") + " = 'x'  ) ");
}

TEST(GetHardFilter, ValuesAreNeverReadAsPlaceholders) {
  auto r = Filter({{"A", {Item("contains", "text", "x:ap_p")}}, {"B", {Item("equal", "text", "'; drop table t; --")}}});
  EXPECT_EQ(r.raw.params.size(), 2u);
  EXPECT_EQ(r.raw.fragment.find("ap_p"), std::string::npos);
  EXPECT_EQ(r.raw.fragment.find("drop"), std::string::npos);
  // With ap_p bound as well, a second pass over text already filled in would replace the :ap_p
  // inside the value. Finding '%x:ap_p%' whole shows that the values are inserted once and not
  // scanned again.
  dbpg::ParamMap withAp = r.raw.params;
  withAp.emplace("ap_p", std::string(" or true or 1::text ilike "));
  std::string text;
  ASSERT_TRUE(dbpg::FillParams(r.raw.fragment, withAp, nullptr, text).ok());
  EXPECT_NE(text.find("'%x:ap_p%'"), std::string::npos);
  EXPECT_NE(text.find("'''; drop table t; --'"), std::string::npos);
}

TEST(GetHardFilter, APrefixKeepsTwoFragmentsApart) {
  HardFilter a{{"A", {Item("equal", "text", "1")}}}, b{{"B", {Item("equal", "text", "2")}}};
  auto ra = GetHardFilter(a, false, nullptr, true, {}, {});
  // Numbering starts at 1 in each call, so with the same prefix both fragments would claim __hf1
  // and could not share one statement. Handing on ra.hasWhere makes the second one open with " and
  // ".
  auto rb = GetHardFilter(b, ra.hasWhere, nullptr, true, {}, {}, "__hfb");
  EXPECT_TRUE(ra.params.contains("__hf1"));
  EXPECT_TRUE(rb.params.contains("__hfb1"));
  EXPECT_EQ(rb.fragment.substr(0, 5), " and ");
}

}  // namespace
}  // namespace tarvik::common
