// Engine v2's row query without the database: the filter condition (search, column filters,
// extended filters) with its values bound, the keys a request may not smuggle into it, and the
// select entries of the column family.

#include <gtest/gtest.h>

#include "internal/server/common/table_v2.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/fill.h"

namespace tarvik::common {
namespace {

// The type decides how a filter on the key is written: time and number columns get a cast and an
// operator, text columns a pattern search. Two text columns are needed so that x can be compared
// with w.
const V2TypeMap kTypes{{"t", "time"}, {"n", "number"}, {"b", "bool"}, {"x", "text"}, {"w", "text"}};

// The expression a filter compares: ->> gives SQL null for an absent member, so coalesce falls
// back from 'filter' to 'value'. The key goes in unescaped, which suits the plain one-letter keys
// here.
std::string E(const std::string& k) { return "coalesce(\"" + k + "\"->>'filter', \"" + k + "\"->>'value')"; }

// The condition as the database gets it, values filled in.
std::string Filled(const V2Filter& f) {
  std::string out;
  // An EXPECT and not an ASSERT, since ASSERT macros return without a value and so cannot stand in
  // a function that returns a string.
  EXPECT_TRUE(dbpg::FillParams(f.text, f.params, nullptr, out).ok());
  return out;
}

TEST(V2Filter, SearchAndColumnFilters) {
  struct Case {
    const char* what;
    std::string key, text, want;
  };
  // The column type decides how the same text is read: =пусто asks for emptiness on a text column,
  // but is an ordinary search over the words Да and Нет on a bool one. Values are completed before
  // binding, 8 becoming 8:00 for a time and 1,5 becoming 1.5 for a number, and the blanks around
  // !=пусто are dropped.
  const std::vector<Case> cases{
      {"time with an operator", "t", ">8", "\n and (" + E("t") + ")::time > ('8:00')::time"},
      {"text without operator", "x", "8", "\n and " + E("x") + " ilike '%8%'"},
      {"empty word on bool", "b", "=пусто", "\n and case when " + E("b") + " = 'true' then 'Да' else 'Нет' end ilike '%пусто%'"},
      {"empty word on text", "x", "=пусто", "\n and pglobal.is_empty(" + E("x") + ")"},
      {"not empty", "x", " !=пусто ", "\n and not pglobal.is_empty(" + E("x") + ")"},
      {"number with comma", "n", "<1,5", "\n and " + E("n") + "::numeric < ('1.5')::numeric"},
      {"operator then '='", "n", ">=5", "\n and " + E("n") + "::numeric > ('=5')::numeric"},
      {"quote stays a value", "x", "a'b", "\n and " + E("x") + " ilike '%a''b%'"},
  };
  for (const auto& c : cases) {
    V2Filter f;
    // A new filter already holds the opening where clause, seen in the search check below.
    // Clearing it leaves just the appended fragment to compare.
    f.text.clear();
    ASSERT_TRUE(AppendV2ColumnFilter(f, c.key, c.text, kTypes).ok()) << c.what;
    EXPECT_EQ(Filled(f), c.want) << c.what;
    // Filled() puts the value back into the text, so only the unfilled text can show that the
    // value went into the parameters.
    if (c.text == "a'b") {
      EXPECT_EQ(f.text.find("a'b"), std::string::npos) << "the value is bound";
    }
  }
  V2Filter s;
  // A star in the search text becomes the wildcard %, so a*b turns into %a%b%. The keys are joined
  // with or inside one pair of brackets, which keeps the or from loosening conditions appended
  // later.
  ASSERT_TRUE(AppendV2Search(s, {"x", "n"}, "a*b").ok());
  EXPECT_EQ(Filled(s), " where 1 = 1  and (" + E("x") + " ilike '%a%b%' or " + E("n") + " ilike '%a%b%')");
  EXPECT_EQ(s.text.find("a%b"), std::string::npos);
}

// With comparer set, value is the key of another column instead of a literal: w then comes out as
// the expression of column w.
ExtendedFilterItem Item(std::string cond, std::string type, std::string value, bool comparer = false) {
  return ExtendedFilterItem{std::move(cond), std::move(type), std::move(value), comparer};
}

TEST(V2Filter, ExtendedFilters) {
  struct Case {
    const char* what;
    ExtendedFilter filter;
    std::string want;
  };
  // Each key carries its items and the word that joins them. An unknown condition writes nothing,
  // and the joining word is placed only between items that were written, so no stray "and" is
  // left. The brackets follow the number of items given: two items with one written still have
  // them, a single item has none.
  const std::vector<Case> cases{
      {"unknown condition alone", {{"x", {{Item("around", "text", "1")}, "and"}}}, ""},
      {"two items, second writes",
       {{"x", {{Item("around", "text", "1"), Item("contains", "text", "ab")}, "and"}}},
       "\n and (" + E("x") + " ilike '%' |+ 'ab' |+ '%')"},
      {"or",
       {{"n", {{Item("less", "number", "5"), Item("greater", "number", "1")}, "or"}}},
       "\n and (" + E("n") + "::numeric < pglobal.is_number('5') or " + E("n") + "::numeric > pglobal.is_number('1'))"},
      {"comparer", {{"x", {{Item("equal", "text", "w", true)}, "x"}}}, "\n and " + E("x") + " = " + E("w")},
      {"date", {{"x", {{Item("after-inclusive", "date", "01.02.2026")}, ""}}},
       "\n and pparam.to_date(" + E("x") + ") >= pparam.to_date('01.02.2026')"},
      {"empty", {{"x", {{Item("empty", "text", "")}, ""}}}, "\n and coalesce(" + E("x") + ",'') = ''"},
  };
  for (const auto& c : cases) {
    V2Filter f;
    f.text.clear();
    ASSERT_TRUE(AppendV2ExtendedFilter(f, c.filter, &kTypes).ok()) << c.what;
    EXPECT_EQ(Filled(f), c.want) << c.what;
  }
}

TEST(V2Filter, KeysOfTheRequest) {
  // The double quote would end a quoted column name, and the rest would then be read as SQL.
  const std::string evil = "x\" or 1=1";
  V2Filter f;
  // The last argument true means that the keys come from a request, so one outside the known
  // columns fails the whole build. The same key is tried in the three places that take one: a
  // column filter, an extended filter and the value of a comparer item.
  EXPECT_FALSE(BuildV2Filter(f, {"x"}, "", {{evil, "1"}}, {}, kTypes, true).ok());
  EXPECT_FALSE(BuildV2Filter(f, {"x"}, "", {}, {{evil, {{Item("empty", "text", "")}, ""}}}, kTypes, true).ok());
  EXPECT_FALSE(BuildV2Filter(f, {"x"}, "", {}, {{"x", {{Item("equal", "text", evil, true)}, ""}}}, kTypes, true).ok());
  // A text of the configuration writes the query: the key is only quoted there.
  V2Filter quoted;
  ASSERT_TRUE(BuildV2Filter(quoted, {"x"}, "", {{evil, "1"}}, {}, kTypes, false).ok());
  // Quoting doubles the inner quote, so the whole text stays one column name: x" or 1=1 becomes
  // "x"" or 1=1".
  EXPECT_NE(quoted.text.find("\"x\"\" or 1=1\"->>'filter'"), std::string::npos) << quoted.text;
  // The explicit length keeps the NUL and the b after it; a plain literal would end at a and be a
  // valid key.
  EXPECT_FALSE(V2OrderText(std::string("a\0b", 3), false).ok());
  EXPECT_EQ(*V2OrderText("6001", true), "order by \"6001\"->>'value' desc");
  // Without a key the order falls back to position 2 of the select list, and the direction is left
  // to the SQL default, ascending.
  EXPECT_EQ(*V2OrderText("", false), "order by 2 ");
}

// The main argument picks the joined table: its number becomes part of the alias, so 6001 reads
// from o6001.
V2ColumnRow Row(std::string id, std::string attr, int64_t type, int64_t main, int64_t ind = 1) {
  V2ColumnRow r;
  r.idPrmt = std::move(id);
  r.attrPrmt = std::move(attr);
  r.type = type;
  r.idPrmtMain = main;
  r.ind = ind;
  return r;
}

// A record with exactly one Face entry, blank unless a case needs a setting in it.
ConfigParam Faced(ParamFace face = {}) {
  ConfigParam c;
  c.Face.push_back(std::move(face));
  return c;
}

TEST(V2Columns, EntriesOfTheFamily) {
  V2Query q;
  q.kind = "doc";
  q.from = " from object_relation_count orc ";
  // The order matters: each entry is built from q as the earlier columns left it and is then added
  // to it. Column 6003 names 6001 as its main one, so it reads from the alias that column 6001 has
  // already joined.
  for (auto [row, rec] : {std::pair{Row("6001", "id_obj_mem", kTypeRowObject, 6001), Faced()},
                          std::pair{Row("6002", "discription", kTypeText, 6002), Faced()},
                          std::pair{Row("6003", "id_obj_mem", kTypeLink, 6001, 2), Faced()}})
    AddV2Column(q, row, rec, BuildV2Column(row, rec, q, ""));
  EXPECT_EQ(q.innerSelect,
            "select orc.id_obj_rlt_cnt id,\njsonb_build_object('value', coalesce(o6001.name, o6001.code_cond, "
            "o6001.code), 'id', orc.id_obj_mem, 'text-decoration', case when o6001.act = 2 then 'line-through' end, "
            "'IsAccessClass', pobj.is_access_class(:userId::uuid, o6001.id_obj)) as \"6001\",\njsonb_build_object("
            "'value', orc.discription, 'filter', orc.discription) as \"6002\",\njsonb_build_object('value', "
            "coalesce(o6001.name, o6001.code_cond, o6001.code), 'id', orc.id_obj_mem, 'text-decoration', case when "
            "o6001.act = 2 then 'line-through' end, 'IsAccessClass', pobj.is_access_class(:userId::uuid, "
            "o6001.id_obj)) as \"6003\"");
  // Two entries read from o6001, yet the join is there once; a second join under the same alias
  // would be an SQL error.
  EXPECT_EQ(q.from, " from object_relation_count orc \nleft join object o6001 on (o6001.id_obj = orc.id_obj_mem)");
  EXPECT_EQ(q.types, (V2TypeMap{{"6001", "link"}, {"6002", "text"}, {"6003", "link"}}));

  struct Case {
    const char* what;
    V2ColumnRow row;
    ConfigParam rec;
    std::string body, entry, type;
  };
  // The alias o in the configured expression is replaced by that of the main column: o.name with
  // main 9 becomes o9.name.
  ParamFace dynamic;
  dynamic.ValueDynamic = "jsonb_build_object('value', o.name)";
  ParamFace button;
  button.ValueId = "orc.id_obj_mem";
  ParamFace dash;
  dash.Value = "-";
  // The body of the select comes in as the last argument of BuildV2Column. Its :id_obj_rlt_cnt
  // turns into the column of the outer row, and the client type becomes link although the row is a
  // number.
  ConfigParam select = Faced();
  select.QuerySelect = "выбор";
  // The format shapes only the shown value; the filter member keeps the raw column, so filtering
  // does not depend on the display.
  ConfigParam dated = Faced();
  dated.Format = "mm.yyyy";
  const std::vector<Case> cases{
      {"valueDynamic", Row("7", "a", kTypeText, 9), Faced(dynamic), "", "jsonb_build_object('value', o9.name)", "text"},
      {"queryselect", Row("8", "a", kTypeNumber, 8), select, "select id, vl from t where r = :id_obj_rlt_cnt",
       "jsonb_build_object('id', a, 'value', (select d.vl from (select id, vl from t where r = orc.id_obj_rlt_cnt) d "
       "where id = a))",
       "link"},
      {"number", Row("8", "a", kTypeNumber, 8), Faced(),  "",
       "jsonb_build_object('value', pglobal.num_sep(pglobal.numbertochar2(round(orc.a, 0))), 'filter', orc.a, "
       "'valueSumColumn', orc.a)",
       "number"},
      {"date format", Row("9", "d1", kTypeDate, 9), dated, "",
       "jsonb_build_object('value', to_char(orc.d1, 'mm.yyyy'), 'filter', orc.d1)", "date"},
      {"button", Row("10", "a", kTypeButton, 10), Faced(button), "",
       "jsonb_build_object('value', null, 'id', orc.id_obj_mem)", "button"},
      {"composite", Row("11", "a", kTypeComposite, 11), Faced(), "",
       "pparam.composite(11, orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, :userId::uuid)", ""},
      {"objects", Row("12", "struct1", kTypeParamList, 12), Faced(), "",
       "jsonb_build_object('value', (select jsonb_agg(jsonb_build_object('id', p.id_prmt::text, 'label', case when "
       "pOwn.name is not null then pOwn.name |+ '.' end |+ p.name)) from (select jsonb_array_elements_text("
       "orc.struct1) id_prmt) d inner join p p on (p.id_prmt = d.id_prmt::bigint) left join p pOwn on (pOwn.id_prmt "
       "= p.id_prmt_own)), 'filter', orc.struct1)",
       "objects"},
  };
  for (const auto& c : cases) {
    auto e = BuildV2Column(c.row, c.rec, q, c.body);
    EXPECT_TRUE(e.build) << c.what;
    EXPECT_EQ(e.entry, c.entry) << c.what;
    EXPECT_EQ(e.clientType, c.type) << c.what;
  }
  // A face value of "-" keeps the column out of the list, while it still counts as the row's
  // object.
  auto minus = BuildV2Column(Row("13", "id_obj_mem", kTypeRowObject, 13), Faced(dash), q, "");
  EXPECT_TRUE(minus.rowObject);
  EXPECT_FALSE(minus.listed);
  EXPECT_FALSE(BuildV2Column(Row("14", "a", 25043, 14), Faced(), q, "").build);
  // The condition 1 = 0 returns no row, but the result still carries id and the column names.
  EXPECT_EQ(V2EmptyRowQuery({"6001", "6002"}),
            "select null id,jsonb_build_object('value', null) as\"6001\",jsonb_build_object('value', null) "
            "as\"6002\" where 1 = 0");
}

}  // namespace
}  // namespace tarvik::common
