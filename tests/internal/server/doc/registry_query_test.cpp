// The registry statement without a database: what each kind of column adds, the order, the
// custom filters, and the whole text of both forms.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "internal/server/doc/registry_query.h"
#include "internal/server/doc/registry_rows.h"

namespace tarvik::doc {
namespace {

// Checks, with no database, the SQL text a registry is read with and the shaping of the rows that
// come back. Def makes one column definition, Build runs a list of them through AddColumns, and
// the tests compare the parts gathered in RegistryQuery with literal SQL, spaces included. Further
// tests pass such a query on to OrderText, CustomFilterCondition, PlainStatement and
// FilteredStatement. The last test goes the other way and turns a raw row into fields and JSON
// cells.
RegistryDefinition Def(std::string name, std::string tbl, std::string attr, std::string opt = "", int64_t type = 14976,
                       int64_t id = 7, int64_t dctType = 0) {
  return {std::move(name), type, id, dctType, std::move(tbl), std::move(attr), std::move(opt)};
}

// Fails on each call, so a column that asks for a lateral text it should not need becomes an
// AddColumns error naming the title.
LateralLoader NoLaterals() {
  return [](std::string_view title) -> global::Expected<std::string> {
    return global::Error("unexpected load of " + std::string(title));
  };
}

// EXPECT is used because ASSERT works only in functions returning void. After a failed AddColumns
// the caller still gets whatever q holds by then.
RegistryQuery Build(const std::vector<RegistryDefinition>& defs, LateralLoader load = NoLaterals()) {
  RegistryQuery q;
  auto st = AddColumns(q, defs, load);
  EXPECT_TRUE(st) << st.error().Message();
  return q;
}

// The 7 is Def's default id. It makes the alias op7 and is also the id_prmt to match, so another
// id changes both.
const std::string J7 = "\n left join op_vl op7 on (op7.id_prmt = 7 and op7.id_obj = o.id_obj)";

std::string JoinOf(const std::string& tbl) {
  return "\n left join " + tbl + " op7 on (op7.id_prmt = 7 and op7.id_obj = o.id_obj)";
}

// Rows are filled in field order. Only columns that expose a linked object's id set the last two
// fields; elsewhere their empty default checks that no id column is added.
struct KindCase {
  const char* what;
  RegistryDefinition def;
  std::string entry;  // the inner select entry
  std::string joins;  // what the from clause gains
  std::string type;   // the column type
  std::string innerIds = {};
  std::string outerIds = {};
};

TEST(RegistryQuery, EachKindOfColumn) {
  const std::string cell = "jsonb_build_object('value', ";
  const std::string as = R"() as "N")";
  const std::string timeCase =
      "case when extract (second from op7.vl::time) = 0 then to_char(op7.vl::time, 'HH24:MI') else "
      "to_char(op7.vl::time, 'HH24:MI:SS') end";
  // A format on an object's code turns the type from date to text, while day_doc stays a date. A
  // quote in a format is doubled, dd'mm to dd''mm, as it lands in an SQL literal. An empty dict
  // acts like no dict, and :id_obj in configured SQL becomes o.id_obj. A face on op_time or
  // op_interval replaces the stored value, so no join is expected; object_relation keeps its joins
  // because its face may read o7.
  const KindCase cases[] = {
      {"object", Def("N", "object", "name"), cell + " o.name" + as, "", "text"},
      {"object ref", Def("N", "object", "name", R"({"ref":true})"), cell + " o.name" + as, "", "text",
       R"(, o.id_obj as "id_N")", R"(, "id_N")"},
      {"object code date", Def("N", "object", "code", "", 16060, 7, 16060),
       cell + " to_char(o.code,'dd.mm.yyyy') " + as, "", "date"},
      {"object code date with a format", Def("N", "object", "code", R"({"format":"yyyy"})", 16060, 7, 16060),
       cell + " to_char(o.code,'yyyy') " + as, "", "text"},
      {"object date with a format", Def("N", "object", "day_doc", R"({"format":"dd'mm"})", 16060, 7, 16060),
       cell + " to_char(o.day_doc,'dd''mm') " + as, "", "date"},
      {"object faces", Def("N", "object", "id_obj_own", R"({"face":[{"value":"o.name"},{"value":""}]})"),
       cell + "(select o1.name from o o1 where o1.id_obj = o.id_obj_own) o.id_obj_own" + as, "", "text"},
      {"op_num", Def("N", "op_num", "vl", "", 14993), cell + " op7.vl" + as, JoinOf("op_num"), "number"},
      {"op_vl", Def("N", "op_vl", "vl"), cell + " op7.vl" + as, J7, "text"},
      {"op_vl currency", Def("N", "op_vl", "vl", R"({"format":"currency"})"), cell + " op7.vl::numeric" + as, J7,
       "number"},
      {"op_vl dictionary", Def("N", "op_vl", "vl", R"({"dict":[{"key":"1"}]})"), cell + "dict7.value->>'value'" + as,
       J7 + "\nleft join jsonb_array_elements(pparam.get_config(7)->'dict') dict7 on  (dict7.value->>'key' == "
            "op7.vl::text)",
       "text"},
      {"op_vl empty dictionary", Def("N", "op_vl", "vl", R"({"dict":[]})"), cell + " op7.vl" + as, J7, "text"},
      {"op_text value expression", Def("N", "op_text", "vl", R"({"valueDynamic":"select 1 where :id_obj = 2"})"),
       cell + " (select 1 where o.id_obj = 2)" + as, JoinOf("op_text"), "text"},
      {"op_file", Def("N", "op_file", "filename", "", 1500029),
       cell +
           "(select orig_file_name from linked_files lf where lf.id = nullify(op7.filename)::uuid), 'value_id', "
           "op7.filename" +
           as,
       JoinOf("op_file"), "file"},
      {"op_vl photo", Def("N", "op_vl", "vl", "", 1500049), cell + " op7.vl" + as, J7, "photo"},
      {"url", Def("N", "op_vl", "vl", "", 1500046), cell + " op7.vl" + as, J7, "url"},
      {"op_bool", Def("N", "op_bool", "vl", "", 1500027), cell + "case when op7.vl = true then 'Да' else 'Нет' end" + as,
       JoinOf("op_bool"), "text"},
      {"op_time", Def("N", "op_time", "vl"), cell + timeCase + as, JoinOf("op_time"), "date"},
      {"op_time format", Def("N", "op_time", "vl", R"({"format":"HH24","typeDynamic":"time"})"),
       cell + "to_char(op7.vl::time,'HH24')" + as, JoinOf("op_time"), "time"},
      {"op_time face", Def("N", "op_time", "vl", R"({"face":[{"value":"select :id_obj"}]})"),
       cell + " (select o.id_obj)" + as, "", "date"},
      {"op_vl_dt", Def("N", "op_vl_dt", "vl"), cell + "to_char(op7.vl,'dd.mm.yyyy')" + as, JoinOf("op_vl_dt"), "date"},
      {"op_vl_dt format", Def("N", "op_vl_dt", "vl", R"({"format":"yyyy"})"), cell + "to_char(op7.vl,'yyyy')" + as,
       JoinOf("op_vl_dt"), "date"},
      {"op_interval", Def("N", "op_interval", "vl"),
       cell +
           "case when extract (second from op7.vl) = 0 then case when extract (day from op7.vl) = 0 "
           "then to_char(op7.vl, 'HH24:MI') else op7.vl::text end else to_char(op7.vl, 'HH24:MI:SS') end" +
           as,
       JoinOf("op_interval"), "text"},
      {"op_interval face", Def("N", "op_interval", "vl", R"({"face":[{"value":"select 1"}]})"),
       cell + " (select 1)" + as, "", "text"},
      {"object_relation", Def("N", "object_relation", ""), cell + "coalesce(o7.code_cond, o7.name)" + as,
       "\n left join object_relation orl7 on (orl7.id_prmt = 7 and orl7.id_obj_own = o.id_obj)\n left join object o7 "
       "on (o7.id_obj = orl7.id_obj_mem)",
       "text", R"(, o7.id_obj as "id_N")", R"(, "id_N")"},
      {"object_relation face", Def("N", "object_relation", "", R"({"face":[{"value":"o.code || :id_obj"}]})"),
       cell + " (o7.code || o.id_obj)" + as,
       "\n left join object_relation orl7 on (orl7.id_prmt = 7 and orl7.id_obj_own = o.id_obj)\n left join object o7 "
       "on (o7.id_obj = orl7.id_obj_mem)",
       "text", R"(, o7.id_obj as "id_N")", R"(, "id_N")"},
      {"reestr", Def("N", "reestr", "", R"({"queryReestr":"select x.v","typeDynamic":"number"})"),
       R"((select x.v) as "N")", "", "number"},
  };
  for (const auto& c : cases) {
    auto q = Build({c.def});
    ASSERT_EQ(q.inner.size(), 1u) << c.what;
    EXPECT_EQ(q.inner[0], c.entry) << c.what;
    EXPECT_EQ(q.from, c.joins) << c.what;
    EXPECT_EQ(q.TypeOf("N"), c.type) << c.what;
    EXPECT_EQ(q.innerIds, c.innerIds) << c.what;
    EXPECT_EQ(q.outerIds, c.outerIds) << c.what;
    EXPECT_EQ(q.outer, R"(id,"N")") << c.what;
    // Searching takes the cell's 'filter' member if it has one and 'value' otherwise, so a cell
    // can be matched by a text other than the one shown.
    EXPECT_EQ(q.search, std::vector<std::string>{R"("N"->>(case when "N"?'filter' then 'filter' else 'value' end))"})
        << c.what;
  }
}

// The window's order by 1 is a constant in PostgreSQL, not a column position, so the rows are
// peers and each carries the total of the whole result. In the second name the double quote is
// doubled and the colon becomes \003A under U&, which keeps a colon out of a statement whose named
// parameters start with one.
TEST(RegistryQuery, SummedNumbersAndQuotedNames) {
  auto q = Build({Def("Сумма", "op_num", "vl", R"({"sumReestr":true})", 14993), Def(R"(a"b:c)", "op_vl", "vl")});
  EXPECT_EQ(q.outer,
            R"(id,pglobal.jsonb_merge("Сумма", jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2()"
            R"((sum(("Сумма"->>'value')::numeric) over (order by 1)::text)),'[bs]'))) as "Сумма",U&"a""b\003Ac")");
  EXPECT_EQ(q.names, (std::vector<std::string>{"Сумма", R"(a"b:c)"}));
  EXPECT_EQ(q.ids.at("Сумма"), "7");
}

TEST(RegistryQuery, LateralJoinsLoadOncePerAliasAndOnlyWhenLateral) {
  std::vector<std::string> loaded;
  LateralLoader load = [&](std::string_view title) -> global::Expected<std::string> {
    loaded.emplace_back(title);
    return "select " + std::string(title) + " as t";
  };
  // The JSON lists b before a, yet loads and joins are expected in alias order. Both columns use
  // the same aliases, so without the once-per-alias rule the statement would define a and b twice.
  // The inner join c is not lateral, so tc is not loaded.
  const std::string opt =
      R"({"queryReestr":"b.t","queryReestrTable":{"b":{"join":"left join lateral","query":"tb"},)"
      R"("a":{"join":"left join lateral","query":"ta"},"c":{"join":"inner join","query":"tc"}}})";
  auto q = Build({Def("X", "reestr", "", opt), Def("Y", "reestr", "", opt)}, load);
  EXPECT_EQ(loaded, (std::vector<std::string>{"ta", "tb"}));
  EXPECT_EQ(q.Laterals(), "\nleft join lateral (select ta as t) a on true\nleft join lateral (select tb as t) b on true");

  LateralLoader failing = [](std::string_view) -> global::Expected<std::string> { return global::Error("нет текста"); };
  RegistryQuery f;
  auto st = AddColumns(f, {Def("X", "reestr", "", opt)}, failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "нет текста");
}

// B's table is no known storage: it yields no name and no select entry, but it still counts in
// configList, hence three entries for two names.
TEST(RegistryQuery, UnknownStorageIsLeftOutAndBadConfigurationsFail) {
  auto q = Build({Def("A", "op_vl", "vl"), Def("B", "nowhere", "vl"), Def("C", "op_vl", "vl", "", 14976, 8)});
  EXPECT_EQ(q.names, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(q.configList.size(), 3u);
  EXPECT_EQ(q.InnerSelect(), "select o.id_obj id, jsonb_build_object('value',  op7.vl) as \"A\"\n,"
                             "jsonb_build_object('value',  op8.vl) as \"C\"");
  EXPECT_EQ(Build({}).InnerSelect(), "select o.id_obj id ");
  for (const char* opt : {"{", R"({"type":"x"})", "[1]"}) {
    RegistryQuery bad;
    EXPECT_FALSE(AddColumns(bad, {Def("A", "op_vl", "vl", opt)}, NoLaterals())) << opt;
  }
  // A configuration replaces what the row gave.
  auto named = Build({Def("A", "op_vl", "vl", R"({"namePrmt":"B","type":16060})")});
  // configs stays keyed by the row's name A although the configuration renamed the column to B.
  // The only column's entry in configList is under 1, not 0.
  EXPECT_EQ(named.configs.at("A").NamePrmt, "B");
  EXPECT_EQ(named.configList[1].Type, 16060);
}

// The sort expression follows the column type. A number has its comma turned into a point and its
// spaces removed before the cast, since as text 10 would sort before 9.
TEST(RegistryQuery, Order) {
  auto q = Build({Def("Текст", "op_vl", "vl"), Def("Дата", "op_vl_dt", "vl", "", 16060),
                  Def("Число", "op_vl", "vl", R"({"typeDynamic":"number"})"), Def("D", "op_vl", "vl"),
                  Def("E", "op_vl", "vl")});
  struct Case {
    std::string sortBy;
    bool desc;
    std::string order;
  };
  // Keys count from one; c0, c-4 and x name no column and fall back to the first. A number past
  // the five columns becomes a select position, one higher because id comes first: c9 gives 10.
  // The twenty-digit key is capped at 9223372036854775807, and one more gives 9223372036854775808,
  // beyond a signed 64-bit integer.
  const Case cases[] = {
      {"", false, ""},
      {"c1", false, R"( order by "Текст"->>'value' asc)"},
      {"c2", true, R"( order by pparam.to_date("Дата"->>'value') desc)"},
      {"c3", false, R"( order by replace(replace("Число"->>'value',',','.'),' ','')::numeric asc)"},
      {"c0", false, R"( order by "Текст"->>'value' asc)"},
      {"c-4", false, R"( order by "Текст"->>'value' asc)"},
      {"x", false, R"( order by "Текст"->>'value' asc)"},
      {"c9", true, " order by 10 desc "},
      {"c99999999999999999999", false, " order by 9223372036854775808 asc "},
  };
  for (const auto& c : cases) EXPECT_EQ(OrderText(q, c.sortBy, c.desc), c.order) << c.sortBy;
  EXPECT_EQ(OrderText(Build({}), "c1", false), "");
}

TEST(RegistryQuery, CustomFilterConditions) {
  auto q = Build({Def("T", "op_vl", "vl"), Def("N", "op_num", "vl", "", 14993)});
  const std::string t = R"("T"->>(case when "T"?'filter' then 'filter' else 'value' end))";
  const std::string n = R"("N"->>(case when "N"?'filter' then 'filter' else 'value' end))";
  struct Case {
    std::string column, text, condition, bound;
  };
  // On the text column T, >10 loses its sign and becomes the pattern %10%; on the number column N
  // it compares. Numbers are normalised before binding, 1 000,5 to 1000.5, and <abc yields neither
  // condition nor value. In patterns * becomes %, while a quote stays single because the text is
  // bound, not pasted in.
  const Case cases[] = {
      {"T", "=ПУСТО", "(" + t + " is null or " + t + " = '')", ""},
      {"T", "!=пусто", "(" + t + " is not null and " + t + " != '')", ""},
      {"T", ">10", "case " + t + " when 'true' then 'Да' when 'false' then 'Нет' else " + t + " end ilike :p", "%10%"},
      {"T", "a*b'", "case " + t + " when 'true' then 'Да' when 'false' then 'Нет' else " + t + " end ilike :p",
       "%a%b'%"},
      {"N", ">1 000,5", "(" + n + ")::numeric > :p::numeric", "1000.5"},
      {"N", "!=3", "(" + n + ")::numeric != :p::numeric", "3"},
      {"N", "<abc", "", ""},
      {"N", "12", "case " + n + " when 'true' then 'Да' when 'false' then 'Нет' else " + n + " end ilike :p", "%12%"},
  };
  for (const auto& c : cases) {
    std::string bound;
    // The callback receives the value to bind and returns the placeholder to write. As bound is
    // new for each case, a value bound unexpectedly shows up below.
    auto cond = CustomFilterCondition(q, c.column, c.text, [&](std::string v) {
      bound = std::move(v);
      return std::string(":p");
    });
    EXPECT_EQ(cond, c.condition) << c.text;
    EXPECT_EQ(bound, c.bound) << c.text;
  }
}

RegistryQuery Small() {
  return Build({Def("Текст", "object", "name", R"({"ref":true})"), Def("Сумма", "op_num", "vl", "", 14993, 8)});
}

TEST(RegistryQuery, PlainFormGolden) {
  auto q = Small();
  // Build leaves only joins in from; the subquery that defines o must precede them because their
  // conditions use o.id_obj.
  q.from = BaseSubquery(" and o.fix = 0") + q.from;
  const std::string head =
      R"(select id,"Текст","Сумма", "id_Текст" from (select o.id_obj id, jsonb_build_object('value',  o.name) as "Текст")"
      "\n,"
      R"(jsonb_build_object('value',  op8.vl) as "Сумма", o.id_obj as "id_Текст")"
      "from (select id_obj,code,\"name\",acronym,id_cls,nn,rk,code_cond,act,old_code,fox_code,d1,d2,id_root,num,fix,"
      "id_inside,unit_cnt_inside,cnt_inside,id_grown,day_doc,id_obj_copyfrom,id_obj_razrab,id_obj_states_now,id_guid,"
      "day_action,id_obj_stts_now,id_guid2,sort,id_obj_old,pobj.current_etap(id_obj, id_stage) id_stage,id_root_old,"
      "id_execution, id_stage id_stage_real from object o where id_cls = :id_cls and act != 2 and o.id_grown in "
      "(:__rorgs)  and o.fix = 0) o"
      "\n left join op_num op8 on (op8.id_prmt = 8 and op8.id_obj = o.id_obj)\n\n";
  // A chosen column is sorted after the closing d, where its quoted name is a column. The default
  // order stays inside the subquery, where o.sort can still be reached.
  EXPECT_EQ(PlainStatement(q, {"c2", true, "", nullptr, nullptr, nullptr}), head + R"() d order by "Сумма"->>'value' desc)");
  EXPECT_EQ(PlainStatement(q, {"", false, "", nullptr, nullptr, nullptr}), head + " order by o.sort asc ) d");
}

TEST(RegistryQuery, FilteredFormGolden) {
  auto q = Small();
  q.from = "from object o" + q.from;
  // A filter key may be the shown label with its total: this one finds the column Сумма by the
  // part before [br].
  common::TextMap custom{{"Сумма[br]∑[bs]1 000", ">5"}, {"Текст", "x"}};
  common::HardFilter hard{{"Текст", {{"contains", "text", "y", false}}}, {"Нет", {{"contains", "text", "z", false}}}};
  common::ExtendedFilter extended;
  RegistryRequest r{"", true, "a*b", &custom, &hard, &extended};
  auto s = FilteredStatement(q, r);
  ASSERT_TRUE(s) << s.error().Message();
  const std::string t = R"("Текст"->>(case when "Текст"?'filter' then 'filter' else 'value' end))";
  const std::string n = R"("Сумма"->>(case when "Сумма"?'filter' then 'filter' else 'value' end))";
  // id_ collects the searchable text of each column, so one exists over the unnested array serves
  // the general search. sort is selected inside because the default order by o.sort runs outside.
  // Each custom filter binds its own parameter, __rf1 for Сумма and __rf2 for Текст.
  const std::string expected =
      R"(select id,"Текст","Сумма", "id_Текст")"
      "\n from\n  ( with s as (select o.* , ARRAY[" + t + ", " + n + "] id_\n  from (\n" +
      R"(select o.id_obj id, jsonb_build_object('value',  o.name) as "Текст")"
      "\n,"
      R"(jsonb_build_object('value',  op8.vl) as "Сумма")"
      "\n, o.sort, o.id_obj as \"id_Текст\"\nfrom object o"
      "\n left join op_num op8 on (op8.id_prmt = 8 and op8.id_obj = o.id_obj)) o) select * from s o  "
      " where exists (select 1 from (select replace(unnest (id_),'[bs]','') t) d where d.t ilike :__rsearch)"
      " and (" + n + ")::numeric > :__rf1::numeric"
      " and case " + t + " when 'true' then 'Да' when 'false' then 'Нет' else " + t + " end ilike :__rf2";
  // Only the beginning and the end are compared word for word; the hard filter's condition lies
  // between them.
  ASSERT_TRUE(s->sql.starts_with(expected)) << s->sql;
  EXPECT_TRUE(s->sql.ends_with("\n order by o.sort desc ) d")) << s->sql;
  EXPECT_NE(s->sql.find(" and "), std::string::npos);
  EXPECT_EQ(std::get<std::string>(s->params.at("__rsearch").Value()), "%a%b%");
  EXPECT_EQ(std::get<std::string>(s->params.at("__rf1").Value()), "5");
  EXPECT_EQ(std::get<std::string>(s->params.at("__rf2").Value()), "%x%");
  EXPECT_EQ(hard.size(), 1u);  // the column the registry lacks is dropped
  EXPECT_TRUE(hard.contains("Текст"));
  EXPECT_EQ(s->sql.find("'y'"), std::string::npos);  // its value is bound too

  RegistryRequest sorted{"c1", false, "", nullptr, nullptr, nullptr};
  auto plain = FilteredStatement(q, sorted);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->sql.ends_with(R"(select * from s o  )" "\n ) d order by \"Текст\"->>'value' asc")) << plain->sql;
  // PostgreSQL cannot infer the element type of an empty ARRAY[], so a registry without columns
  // needs the text[] cast.
  EXPECT_EQ(FilteredStatement(Build({}), sorted)->sql.find("ARRAY[]::text[] id_") != std::string::npos, true);

  // An unknown column in a custom filter is an error, whereas in the hard filter above the entry
  // is just dropped.
  common::TextMap unknown{{"Нет", "x"}};
  RegistryRequest bad{"", false, "", &unknown, nullptr, nullptr};
  auto refused = FilteredStatement(q, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "фильтр по неизвестной колонке реестра: Нет");
}

TEST(RegistryQuery, RequestTextsNeverReachTheStatement) {
  auto q = Small();
  // Holds both kinds of quote, a comment start and two names shaped like parameters. It is sent as
  // sort key, search text, filter value and hard filter column, and 1=1 is the mark that would
  // appear in the SQL if one of them were pasted in.
  const std::string evil = "x\" or 1=1 -- :__hf1 :userId '";
  common::TextMap custom{{"Текст", evil}};
  common::HardFilter hard{{"Текст", {{"contains", "text", evil, false}}}, {evil, {{"contains", "text", "z", false}}}};
  RegistryRequest r{evil, false, evil, &custom, &hard, nullptr};
  auto s = FilteredStatement(q, r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sql.find("1=1"), std::string::npos) << s->sql;
  EXPECT_EQ(hard.size(), 1u);
}

TEST(RegistryRows, FieldsAndCells) {
  auto q = Build({Def("Ссылка", "object", "name", R"({"ref":true,"style":{"color":"red"}})"),
                  Def("Файл", "op_file", "filename", "", 1500029, 8), Def("Фото", "op_vl", "vl", "", 1500049, 9),
                  Def("Дата", "op_vl_dt", "vl", R"({"format":"dd.mm.yyyy"})", 16060, 10),
                  Def("Сумма", "op_num", "vl", R"({"sumReestr":true})", 14993, 11)});
  std::vector<dbpg::Column> columns;
  for (const char* name : {"id", "Ссылка", "Файл", "Фото", "Дата", "Сумма", "id_Ссылка"}) columns.push_back({name});
  auto layout = LayoutOf(columns, q);
  RegistryRawRow row{std::string("doc-1"),
                     std::string(R"({"value":"Имя"})"),
                     std::string("F-1"),
                     std::string(R"({"value":"P-1"})"),
                     std::string(R"({"value":"01.02.2024"})"),
                     std::string(R"({"value":1500,"sumcolumn":"1[bs]500"})"),
                     std::string("linked")};
  // Seven result columns give five fields, since id and id_Ссылка are not fields themselves. The
  // row is passed in because the label of Сумма takes its total from the row's sumcolumn.
  auto fields = FieldsOf(layout, q, &row);
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].Key, "c1");
  EXPECT_EQ(fields[0].Style.at("color"), "red");
  EXPECT_EQ(fields[1].Type, "file");
  EXPECT_EQ(fields[3].Format, "DD.MM.YYYY");
  EXPECT_EQ(fields[4].Label, "Сумма[br]∑[bs]1[bs]500");
  EXPECT_EQ(fields[4].IdPrmt, "11");
  std::set<std::string> ids;
  // Only the file column's id is collected, not the photo's P-1. ConvertRow then takes the file
  // names as a map keyed by such ids.
  CollectFileIds(layout, row, ids);
  EXPECT_EQ(ids, std::set<std::string>{"F-1"});
  // id_Ссылка is folded into c1 as its value_id, the photo's value becomes a value_id, and
  // sumcolumn is left out of c5.
  auto cells = ConvertRow(layout, row, {{"F-1", "a.pdf"}});
  EXPECT_EQ(boost::json::serialize(cells),
            R"({"id":{"value":"doc-1"},"c1":{"value":"Имя","value_id":"linked","style":{"color":"red"}},)"
            R"("c2":{"value_id":"F-1","value":"a.pdf"},"c3":{"value_id":"P-1"},"c4":{"value":"01.02.2024"},)"
            R"("c5":{"value":1500}})");
  // A file id missing from the name map keeps its value_id and gets an empty name instead of
  // failing the row.
  row[2] = std::string("F-2");
  row[6] = dbpg::Cell();
  auto unnamed = ConvertRow(layout, row, {});
  EXPECT_EQ(boost::json::serialize(unnamed.at("c2")), R"({"value_id":"F-2","value":""})");
  // The link's own id column is NULL: no link, not the document's id.
  EXPECT_EQ(boost::json::serialize(unnamed.at("c1")), R"({"value":"Имя","style":{"color":"red"}})");
}

}  // namespace
}  // namespace tarvik::doc
