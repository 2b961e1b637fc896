#include "internal/server/dbpg/fill.h"

#include <gtest/gtest.h>

#include "internal/server/dbpg/render.h"
#include "tests/internal/server/dbpg/query_type_reference.h"

namespace tarvik::dbpg {
namespace {

std::string Fill(std::string_view sql, const ParamMap& params, const FilterMap* filter = nullptr) {
  std::string out;
  auto st = FillParams(sql, params, filter, out);
  EXPECT_TRUE(st) << st.error().Message();
  return out;
}

std::string Lit(const Param& p, std::string_view timeZone = {}) {
  std::string out;
  auto st = AppendLiteral(out, p, timeZone);
  EXPECT_TRUE(st) << st.error().Message();
  return out;
}

TEST(QueryType, DetectionTable) {
  struct Case {
    const char* sql;
    QueryType want;
  };
  const Case cases[] = {
      {"select 1", QueryType::Select},
      {"insert into t (a) values (1)", QueryType::Insert},
      {"delete from t where a = 1", QueryType::Delete},
      {"update t set a = 1", QueryType::Update},
      {"insert into t (a) values (1) returning id", QueryType::InsertReturning},
      {"delete from t where a = 1 returning id", QueryType::DeleteReturning},
      {"update t set a = 2 where b = 1 returning id", QueryType::UpdateReturning},
      {"insert into t select a from u returning id", QueryType::Select},
      {"InSeRt INTO t VALUES (1)", QueryType::Insert},
      {"update t\nset a = 1\nwhere b = 2", QueryType::Update},
      {"with x as (select 1)\ndelete\tfrom t", QueryType::Delete},
      // Keywords are whole words: a column or clause that merely contains one is no keyword.
      {"select updated_at from t limit 10 offset 5", QueryType::Select},
      {"select inserted_values from t", QueryType::Select},
      {"vacuum selection", QueryType::Detect},
      {"do $$ begin perform 1; end $$", QueryType::Detect},
      {"", QueryType::Detect},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectQueryType(c.sql), c.want) << c.sql;
}

// The detection skips patterns whose words a text lacks and remembers its answers; it must answer
// as the seven patterns did, above all at the edges of the whole-word rule, and the same again for
// a text it has seen.
TEST(QueryType, AnswersAsThePatternsAtWordEdges) {
  const char* texts[] = {
      "select 1", "SELECT 1", "selection", "xselect 1", "select_1", "(select 1)", "\tselect\n1",
      "update t set a = 1", "updated t set a", "update t reset a = 1", "update t set_a", "update\tt\nset\ta",
      "update t set a = 1 returning", "update t set a = 1 returning_x", "update t set a = 1 xreturning id",
      "update t set a = 1\nreturning id", "UPDATE T SET A=1 RETURNING *", "set a update", "update set",
      "insert into t values (1)", "insert_into t values", "insert into t (values_) select 1",
      "insert into t values(1)returning id", "insert into t values (1) returning id", "insertvalues",
      "insert values", "values insert", "insert into t values (1)\nreturning\tid", "insert into t\rvalues\r(1)",
      "delete from t", "delete  from  t", "delete from", "delete from ", "xdelete from t", " delete from t",
      "\ndelete\nfrom\nt", "(delete from t)", "select 1;\ndelete from t", "delete from returning",
      "delete from  returning", "delete from t returning id", "delete from t\treturning", "deletefrom t",
      "delete\vfrom t", "delete\ffrom t", "delete from t;select 1", "with d as (delete from t returning *) select 1",
      "select * from t where note = 'update x set y'", "-- update t set a\nselect 1", "select 'delete from t'",
      "перед select после", "обновить update t set a", "update\xd0\xb0 set b",
      "", " ", "\n", "returning", "values", "set", "from",
  };
  for (const char* t : texts) {
    const auto want = test::ReferenceQueryType(t);
    EXPECT_EQ(DetectQueryType(t), want) << t;
    EXPECT_EQ(DetectQueryType(t), want) << "again: " << t;
  }
  // A text of several kilobytes whose keywords sit far apart.
  std::string long_text = "update t set " + std::string(3000, 'a') + " = 1\n" + std::string(3000, ' ') + "returning id";
  EXPECT_EQ(DetectQueryType(long_text), test::ReferenceQueryType(long_text));
}

TEST(FillParams, PlaceholdersAndSinglePass) {
  ParamMap p{{"id", 5}, {"id_obj", "x"}, {"v", ":id_obj and :id"}};
  EXPECT_EQ(Fill("where a = :id and b = :id_obj", p), "where a = 5 and b = 'x'");
  // Inserted text is never searched again.
  EXPECT_EQ(Fill("c = :v", p), "c = ':id_obj and :id'");
  // Casts, unknown and longer names stay; a name runs to the first non-name character.
  EXPECT_EQ(Fill("a::int, :idx, :ID, :id;, :", p), "a::int, :idx, :ID, 5;, :");
  // A cast to a type that shares a parameter's name is still a cast.
  ParamMap named{{"text", "t"}, {"int", 1}};
  EXPECT_EQ(Fill("select :text::text, :int::int, x:: text", named), "select 't'::text, 1::int, x:: text");
  // Filter fragments are verbatim SQL; a parameter of the same name wins.
  FilterMap f{{"flt", "and x > 1"}, {"id", "ignored"}};
  EXPECT_EQ(Fill("where true :flt :id", p, &f), "where true and x > 1 5");
}

TEST(FillParams, ValueForms) {
  using namespace std::chrono;
  struct Case {
    Param value;
    std::string want;
  };
  TimePoint moscow{sys_days(2024y / 3 / 9) + 21h + 5min + 7s + 123ms, 3 * 3600};
  boost::json::object nested{{"b", 1}, {"a", boost::json::object{{"z", "it's"}, {"y", nullptr}}}};
  const Case cases[] = {
      {true, "true"},
      {"O'Brien", "'O''Brien'"},
      {"back\\slash", "'back\\slash'"},
      {"Привет, мир", "'Привет, мир'"},
      {Bytes{"a'b"}, "'a''b'"},
      {NudeText{"name desc"}, "name desc"},
      {int8_t{-8}, "-8"},
      {int16_t{-16}, "-16"},
      {int32_t{32}, "32"},
      {int64_t{-9223372036854775807LL - 1}, "-9223372036854775808"},
      {uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {2.5, "2.5000000000000000"},
      {-0.1, "-0.1000000000000000"},
      {1.5f, "1.50000000"},
      {std::numeric_limits<double>::quiet_NaN(), "'NaN'"},
      {-std::numeric_limits<double>::infinity(), "'-Infinity'"},
      {moscow, "'2024-03-10 00:05:07'"},
      {IntList{1, 2, 3}, "1,2,3"},
      {IntList{}, ""},
      {TextList{"a'b", "c"}, "'a''b','c'"},
      {CellList{Cell{std::string("x'")}, Cell{int64_t{2}}, Cell{1.5e6}, Cell{true}, Cell{}}, "'x''','2','1.5e+06','true','<nil>'"},
      {TextMap{{"b", "2"}, {"a", "it's"}}, R"('{"a":"it''s","b":"2"}')"},
      {nested, R"('{"a":{"y":null,"z":"it''s"},"b":1}')"},
      {nullptr, "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lit(c.value), c.want);
}

TEST(FillParams, TimePointsAreWrittenInTheConnectionsZone) {
  using namespace std::chrono;
  TimePoint summer{sys_days(2024y / 7 / 1) + 10h, 0};  // instants given in UTC
  TimePoint winter{sys_days(2024y / 1 / 1) + 10h, 0};
  TimePoint fromMoscow{sys_days(2024y / 7 / 1) + 10h, 3 * 3600};
  TimePoint wallClock{sys_days(2024y / 7 / 1) + 10h, 0, true};  // a timestamp cell: no zone
  struct Case {
    TimePoint value;
    const char* zone;
    const char* want;
  } cases[] = {
      {summer, "Europe/Moscow", "'2024-07-01 13:00:00'"},
      {summer, "Europe/Berlin", "'2024-07-01 12:00:00'"},  // summer time
      {winter, "Europe/Berlin", "'2024-01-01 11:00:00'"},
      {winter, "europe/berlin", "'2024-01-01 11:00:00'"},  // names without regard to case
      {TimePoint{sys_days(2013y / 1 / 1), 0}, "Europe/Moscow", "'2013-01-01 04:00:00'"},  // the zone's own history
      {fromMoscow, "UTC", "'2024-07-01 10:00:00'"},
      {fromMoscow, "", "'2024-07-01 13:00:00'"},  // no zone known: its own
      {fromMoscow, "Nowhere/City", "'2024-07-01 13:00:00'"},
      {wallClock, "Europe/Moscow", "'2024-07-01 10:00:00'"},  // written as it stands
  };
  for (const auto& c : cases) EXPECT_EQ(Lit(c.value, c.zone), c.want) << c.zone;
  std::string out;
  ParamMap p{{"t", summer}};
  ASSERT_TRUE(FillParams("select :t", p, nullptr, out, false, "Asia/Tokyo"));
  EXPECT_EQ(out, "select '2024-07-01 19:00:00'");
}

TEST(FillParams, RefusesNulInText) {
  std::string out;
  ParamMap p{{"t", std::string("a\0b", 3)}};
  EXPECT_FALSE(FillParams("x = :t", p, nullptr, out));
  ParamMap l{{"l", TextList{"ok", std::string("\0", 1)}}};
  EXPECT_FALSE(FillParams("x in (:l)", l, nullptr, out));
}

TEST(FillParams, SysSqlMustBeTextAndCanBeKept) {
  std::string out;
  ParamMap p{{"__sysSQL__", 1}};
  EXPECT_FALSE(FillParams(":__sysSQL__", p, nullptr, out));
  out.clear();
  ASSERT_TRUE(FillParams("select :__sysSQL__", p, nullptr, out, true));
  EXPECT_EQ(out, "select :__sysSQL__");
}

TEST(CellText, ShortestRealsAndTimes) {
  using namespace std::chrono;
  struct Case {
    Cell cell;
    std::string want;
  };
  const Case cases[] = {
      {2.5, "2.5"},
      {1500000.0, "1.5e+06"},
      {123456.5, "123456.5"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {1.0f / 3.0f, "0.33333334"},
      {int64_t{-3}, "-3"},
      {Cell{}, ""},
      {Bytes{"raw"}, "raw"},
      {CellList{Cell{std::string("a")}, Cell{}}, "[a ]"},
      {TimePoint{sys_days(2024y / 1 / 2) + 3h, 0}, "2024-01-02T03:00:00Z"},
      {TimePoint{sys_days(2024y / 1 / 2) + 3h + 500ms, -5 * 3600 - 1800}, "2024-01-01T21:30:00.5-05:30"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCellText(out, c.cell);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Parameterize, OutOfLineWhereThePlaceholderIsCodeAndFilledElsewhere) {
  const ParamMap p{{"a", 1}, {"b", "x"}, {"ids", IntList{1, 5000000000}}, {"none", IntList{}}};
  struct Row {
    const char* sql;
    std::optional<std::string> text;  // nothing: only the filled form
  } rows[] = {
      {"select :a, :b", "select $1, $2"},
      {"select * from t where id in (:ids) and x in (:none)", "select * from t where id in ($1,$2) and x in ()"},
      {"select :a::int, :a", "select $1::int, $2"},
      {"select 'it''s :a', :a", std::nullopt},                   // a quoted text
      {"select E'\\' :a', :a", std::nullopt},                  // an escape string: the quote is escaped
      {"select E'\\\\', :a", "select E'\\\\', $1"},           // a backslash escaped, the string ends
      {"select \":a\" from t", std::nullopt},                      // a quoted name
      {"select 1 /* :a */ + :a", std::nullopt},                  // a placeholder in a comment
      {"select 1 /* a /* nested */ still */ + :a", "select 1 /* a /* nested */ still */ + $1"},
      {"select 1 /* a /* nested */ :b */", std::nullopt},
      {"select 1 -- :a\n, :b", std::nullopt},
      {"select 1 -- note\n, :b", "select 1 -- note\n, $1"},
      {"select $f$ :a $f$, :b", std::nullopt},
      {"select $f$ body $f$, :b", "select $f$ body $f$, $1"},
      {"select $1, :a", std::nullopt},                           // a positional parameter of its own
      {"select a$1 + :a from t", "select a$1 + $1 from t"},       // "$" inside a name is no parameter
      {"select :a; select :b", std::nullopt},
      {"select :a;", "select $1;"},
      {"select :a; -- end", "select $1; -- end"},
      {"select x:a", std::nullopt},                              // glued to a name
      {"select 1::a", "select 1::a"},                            // a cast, not a placeholder
      {"select :unknown", "select :unknown"},
  };
  for (const auto& r : rows) {
    auto form = Parameterize(r.sql, p, nullptr);
    EXPECT_EQ(form ? std::optional<std::string>(form->text) : std::nullopt, r.text) << r.sql;
  }
  // Types as the literal reads: int4 when it fits, int8 beyond.
  auto form = Parameterize("select :ids", p, nullptr);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->values.types, (std::vector<Oid>{23, 20}));
  EXPECT_EQ(*form->values.values[1], "5000000000");
  // A text standing as an argument of a JSON builder is a text there (the server cannot type an
  // untyped value in "any"); within an expression or beside a cast it stays untyped.
  const ParamMap q{{"a", 1}, {"b", "x"}, {"ts", TextList{"p", "q"}}};
  const struct {
    const char* sql;
    std::vector<Oid> types;
  } typed[] = {
      {"select jsonb_build_object('k', :b, 'n', :a)", {25, 23}},
      {"select JSON_BUILD_ARRAY ( :b , :ts )", {25, 25, 25}},
      {"select f(jsonb_build_object('k', :b)), g(:b)", {25, 0}},
      {"select jsonb_build_object('k', :b::uuid, 'l', :b || '')", {0, 0}},
      {"select jsonb_build_object('k', coalesce(:b, ''))", {0}},
      {"select jsonb_build_object('k', (:b))", {0}},
      {"select \"jsonb_build_object\"(:b)", {0}},
  };
  for (const auto& t : typed) {
    auto f = Parameterize(t.sql, q, nullptr);
    ASSERT_TRUE(f) << t.sql;
    EXPECT_EQ(f->values.types, t.types) << t.sql;
  }
  // Verbatim SQL and filter fragments have no out-of-line form.
  EXPECT_FALSE(Parameterize("select :n", {{"n", NudeText{"1"}}}, nullptr));
  FilterMap f{{"flt", " and x = 1"}};
  EXPECT_FALSE(Parameterize("select 1 where true :flt", {}, &f));
}

}  // namespace
}  // namespace tarvik::dbpg
