// Texts sent with their values out of line, prepared from their second use on, answer exactly as
// their filled form does; the texts that only the filled form can say stay filled.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

#include "internal/server/dbpg/dbpg.h"
#include "internal/server/dbpg/fill.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

using test::Db;
using test::Open;

struct Outcome {
  std::vector<std::string> columns;  // name and type of each
  std::vector<std::vector<std::string>> rows;  // cells as read (NULL as "<null>")
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// Runs the text with the parameters on c.
Outcome Once(Conn& c, const std::string& sql, const ParamMap& params) {
  c.Add(sql);
  for (const auto& [k, v] : params) c.SetParam(k, v);
  Outcome r;
  if (auto st = c.Query(); !st) {
    r.error = st.error().Message();
    return r;
  }
  for (const auto& col : c.Columns) r.columns.push_back(col.name + ":" + std::to_string(col.type));
  for (int i = 1; i <= c.Count; ++i) {
    auto& row = r.rows.emplace_back();
    for (int col = 1; col <= int(c.Columns.size()); ++col) row.push_back(c.Vl(i, col)->IsNull() ? "<null>" : c.Vls(i, col));
  }
  return r;
}

// The statements prepared on c's connection.
std::vector<std::string> Prepared(Conn& c) {
  c.Add("select statement from pg_prepared_statements order by prepare_time");
  EXPECT_TRUE(c.Query());
  std::vector<std::string> out;
  for (int i = 1; i <= c.Count; ++i) out.push_back(c.Vls(i, 1));
  return out;
}

struct Case {
  const char* name;
  std::string sql;
  ParamMap params;
  bool prepared;  // the out-of-line form is sent (else the text stays filled)
};

const std::chrono::sys_time<std::chrono::microseconds> kInstant =
    std::chrono::sys_days(std::chrono::year(2024) / 3 / 31) + std::chrono::hours(23) + std::chrono::minutes(30);

std::vector<Case> Cases() {
  using namespace std::chrono;
  return {
      {"uuid cast", "select :x::uuid as v, :x::uuid::text as t", {{"x", "6b3a6d4e-0000-4000-8000-000000000001"}}, true},
      {"int cast of a text", "select :id::int + 1 as v", {{"id", "41"}}, true},
      {"int cast of an integer", "select :id::int + 1 as v", {{"id", 41}}, true},
      {"overload by an integer", "select dbpg_over(:x) as v", {{"x", 5}}, true},
      {"overload by a text", "select dbpg_over(:x) as v", {{"x", "5"}}, true},
      {"overload by a real (no such)", "select dbpg_over(:x) as v", {{"x", 2.5}}, true},
      {"integer list", "select count(*) as n from generate_series(1, 10) g where g in (:ids)", {{"ids", IntList{2, 3, 11}}},
       true},
      {"text list", "select count(*) as n from unnest(array['a', 'b''c']) u where u in (:ts)",
       {{"ts", TextList{"b'c", "z"}}}, true},
      {"like", "select 'abc' like :p as v, 'abc' ilike :q as w", {{"p", "a%"}, {"q", "A_C"}}, true},
      {"no value", "select coalesce(:n, 'x') as c, length(:n) as l", {{"n", nullptr}}, true},
      // An untyped value the server cannot place (a bare column of a select list) cannot be
      // prepared; the filled literal reads as text there.
      {"untyped column", "select :n as v, :n is null as isnull", {{"n", nullptr}}, false},
      {"time point", "select :t::timestamptz as v, :t::text as t", {{"t", TimePoint{kInstant, 0}}}, true},
      {"flag", "select :b and true as v, pg_typeof(:b)::text as t", {{"b", true}}, true},
      {"wide integers", "select :i as v, pg_typeof(:i)::text as t, :u as w, pg_typeof(:u)::text as tu",
       {{"i", int64_t{5'000'000'000}}, {"u", uint64_t{18'446'744'073'709'551'615ull}}}, true},
      {"reals", "select :d as v, pg_typeof(:d)::text as t, :nan::float8 as nan, :f as f",
       {{"d", 2.5}, {"nan", std::nan("")}, {"f", 1.25f}}, true},
      {"json map", "select (:j::jsonb) ->> 'k' as v, :m::jsonb as m",
       {{"j", boost::json::object{{"k", "it's"}}}, {"m", TextMap{{"b", "2"}, {"a", "1"}}}}, true},
      {"session list of the API",
       "select t.family_id::text as family_id, coalesce(t.family_id::text = :family_id, false) as current"
       " from o join code_access ca on ca.id_obj_pers = o.id_obj"
       " join code_access_token t on t.id_code_accs = ca.id_code_accs"
       " where o.id_cls = 123531 and o.id_obj = :user_id::uuid and o.act <> 2"
       " and t.expires_at >= now() and not t.revoked order by t.created_at",
       {{"family_id", ""}, {"user_id", "6b3a6d4e-0000-4000-8000-000000000001"}}, true},
      {"employee of the authentication",
       "select max(o.name) as fio from o where o.id_cls = 123531 and o.id_obj = :user_id and o.act <> 2 group by o.id_obj",
       {{"user_id", "6b3a6d4e-0000-4000-8000-000000000001"}}, true},
      {"JSON builder arguments",
       "select jsonb_build_object('k', :x, 'n', :n, 'i', :i, 't', :t, 'u', :x::uuid) as v, json_build_array(:ts, :b) as w",
       {{"x", "6b3a6d4e-0000-4000-8000-000000000001"}, {"n", nullptr}, {"i", 5}, {"t", TimePoint{kInstant, 0}},
        {"ts", TextList{"a'b", "c"}}, {"b", true}},
       true},
      {"no placeholder", "select 40 + 2 as v", {}, true},
      {"placeholder inside quotes", "select ':id_prmt' as v, :id_prmt as w", {{"id_prmt", 5}}, false},
      {"placeholder in a comment", "select 1 as v -- :id\n", {{"id", 5}}, false},
      {"two statements", "select 1 as a; select :x::int as b", {{"x", 2}}, false},
      {"dollar-quoted body", "select $q$:x$q$ as v, :x as w", {{"x", 3}}, false},
      {"verbatim fragment", "select :n as v", {{"n", NudeText{"7"}}}, false},
      {"typed literal syntax (cannot prepare)", "select date :d as v", {{"d", "2024-01-31"}}, false},
  };
}

class PreparedPg : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Db().Exec("create or replace function dbpg_over(int) returns text language sql as $$select 'int'$$");
    Db().Exec("create or replace function dbpg_over(text) returns text language sql as $$select 'text'$$");
  }
};

TEST_F(PreparedPg, BothFormsAnswerAlikeAndOnlyWhatMayBePreparedIs) {
  for (const auto& tc : Cases()) {
    SCOPED_TRACE(tc.name);
    Conn c = Open();
    Outcome filled = Once(c, tc.sql, tc.params);      // first use: filled
    Outcome again = Once(c, tc.sql, tc.params);       // second: prepared, when it may be
    Outcome third = Once(c, tc.sql, tc.params);       // then the prepared statement again
    EXPECT_EQ(again, filled);
    EXPECT_EQ(third, filled);
    auto form = Parameterize(tc.sql, tc.params, nullptr, "Europe/Moscow");
    bool found = false;
    for (const auto& s : Prepared(c)) found = found || (form && s == form->text);
    EXPECT_EQ(found, tc.prepared) << (form ? form->text : std::string("(filled only)"));
  }
  // What the cases look like filled: the value kinds the filler writes.
  Conn c = Open();
  EXPECT_EQ(Once(c, "select dbpg_over(:x) as v", {{"x", 5}}).rows[0][0], "int");
  EXPECT_EQ(Once(c, "select dbpg_over(:x) as v", {{"x", "5"}}).rows[0][0], "text");
  EXPECT_NE(Once(c, "select dbpg_over(:x) as v", {{"x", 2.5}}).error, "");
}

// Every named text of the fixture database, with each name it uses given one UUID text, answers
// the same filled and out of line (an error too). Those that stay filled are listed: a
// placeholder only the filled text can say, or a statement the server cannot prepare (a
// parameter it cannot type, as in jsonb_build_object).
TEST_F(PreparedPg, EveryNamedTextOfTheFixtureAnswersAlikeBothWays) {
  const std::regex placeholder(R"((^|[^:]):([A-Za-z_][A-Za-z0-9_]*))");
  const auto texts =
      Db().Query("select name, body from sys_sql_core union all select name, body from sys_sql order by 1");
  ASSERT_GT(texts.size(), 100u);
  std::vector<std::string> filledOnly;
  for (const auto& t : texts) {
    const std::string name = t[0].value_or(""), body = t[1].value_or("");
    SCOPED_TRACE(name);
    ParamMap params;
    for (std::sregex_iterator it(body.begin(), body.end(), placeholder), end; it != end; ++it)
      params[(*it)[2].str()] = std::string("6b3a6d4e-0000-4000-8000-000000000001");
    Conn c = Open();
    const Outcome filled = Once(c, body, params);
    EXPECT_EQ(Once(c, body, params), filled);
    auto form = Parameterize(body, params, nullptr, "Europe/Moscow");
    const auto statements = Prepared(c);
    if (!form || std::find(statements.begin(), statements.end(), form->text) == statements.end())
      filledOnly.push_back(name + (form ? " (not preparable)" : " (no out-of-line form)"));
  }
  std::cout << texts.size() << " named texts, " << filledOnly.size() << " stay filled:\n";
  for (const auto& n : filledOnly) std::cout << "  " << n << "\n";
  EXPECT_LT(filledOnly.size(), texts.size());
}

TEST_F(PreparedPg, AStatementWhosePlanWasInvalidatedStillAnswers) {
  Db().Exec("create table dbpg_plan (a int)");
  Db().Exec("insert into dbpg_plan values (1), (2)");
  Conn c = Open();
  const std::string sql = "select * from dbpg_plan where a >= :a order by a";
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Once(c, sql, {{"a", 1}}).rows.size(), 2u);
  Db().Exec("alter table dbpg_plan add column b text default 'x'");
  Outcome after = Once(c, sql, {{"a", 1}});
  ASSERT_EQ(after.error, "");
  EXPECT_EQ(after.columns.size(), 2u);
  EXPECT_EQ(after.rows[0][1], "x");
  // DISCARD drops every prepared statement of the session: the next run prepares anew.
  c.Add("discard all");
  ASSERT_TRUE(c.Exec(QueryType::Update));
  EXPECT_EQ(Once(c, sql, {{"a", 2}}).rows.size(), 1u);
}

TEST_F(PreparedPg, InsideATransactionTextsGoFilled) {
  Conn c = Open();
  const std::string sql = "select :x::int * 2 as v";
  ASSERT_TRUE(c.BeginTrans());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Once(c, sql, {{"x", 21}}).rows[0][0], "42");
  ASSERT_TRUE(c.CommitTrans());
  EXPECT_TRUE(Prepared(c).empty());
}

}  // namespace
}  // namespace tarvik::dbpg
