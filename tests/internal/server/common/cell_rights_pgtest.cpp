// Engine v2's cell predicates and the shared lookups, against the fixture's stub texts.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/common/cell_rights.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/registry.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::common {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::LastCall;
using tarvik::testing::Recorded;
using tarvik::testing::TestDatabase;

class CellRights : public tarvik::testing::StubSuite {
protected:
  // The values differ from one another so that two swapped bindings show up in the recorded JSON.
  // The quotes in vVl and dopparam check that values are bound and do not break the SQL text.
  static CellContext Context() {
    CellContext c;
    c.idObj = "6b3a6d4e-0000-4000-8000-000000000001";
    c.idPrmt = 15;
    c.vVl = "v'1";
    c.tblprmt = "orc";
    c.attrprmt = "discription";
    c.iddcttype = 10000000110;
    c.idrow = "r1";
    c.idcol = 16;
    c.idGrown = "g1";
    c.userId = "u1";
    c.idServ = 9;
    c.rangeid = 17;
    c.dopparam = {{"a", "1"}, {"b", "x'y"}};
    return c;
  }
  // The values every predicate records for Context().
};

// Scripts a true answer under the title a predicate should use, calls the predicate, then reads
// back what the stub recorded under that title. A predicate that ran another title would fail the
// comparison.
TEST_F(CellRights, EachBindsItsValuesAndAnswersTheScriptedFlag) {
  const CellContext c = Context();
  const boost::json::object post{{"15", boost::json::object{{"value", "x"}}}};
  struct Case {
    const char* title;
    // Held as a function so that the call happens inside the loop, after the answer for its title
    // has been scripted. The lambdas capture c and post by reference, and both outlive the table.
    std::function<global::Result<bool>()> call;
    boost::json::object recorded;
  };
  // The comparison is exact, so a surplus binding fails as well as a missing one. Context() sets
  // dopparam and idServ for all the cases, yet dopparam is expected from the document edit check
  // alone and idServ from the service one.
  const Case cases[] = {
      {"doc GetEdit ver2", [&] { return GetEdit(c, "main"); },
       Recorded({{"dopparam", boost::json::parse(R"({"a":"1","b":"x'y"})")}})},
      {"serv GetEdit", [&] { return GetEditServV2(c, "main"); }, Recorded({{"idServ", 9}}, true)},
      {"doc GetAdd", [&] { return GetAdd(c, "main"); }, Recorded({})},
      {"doc GetDelTable", [&] { return GetDelTable(c, "main"); }, Recorded({})},
      {"doc GetVisibleCell", [&] { return GetVisibleCell(c, "main"); }, Recorded({})},
      {"doc GetSumColumnView", [&] { return GetSumColumnView(c, "main"); }, Recorded({})},
      {"doc GetTextDecorationLineThrough", [&] { return GetTextDecorationLineThrough(c, "main"); }, Recorded({})},
      {"doc GetDecoration cells", [&] { return GetDecorationCells(c, "cond'1", post, "main"); },
       Recorded({{"decorationCondition", "cond'1"}, {"postdata", post}})},
  };
  for (const auto& k : cases) {
    Db().ScriptResult(k.title, "true");
    auto r = k.call();
    EXPECT_TRUE(r.value) << k.title;
    EXPECT_FALSE(r.error) << k.title << ": " << r.error->Message();
    EXPECT_EQ(LastCall(Db(), k.title), boost::json::value(k.recorded)) << k.title;
  }
}

// Unset fields still have to reach the query: strings as "", numbers as 0. A text that names such
// a parameter therefore finds it bound.
TEST_F(CellRights, UnsetFieldsAreBoundEmptyOrZero) {
  Db().ScriptResult("doc GetAdd", "true");
  EXPECT_TRUE(GetAdd(CellContext{}, "main").value);
  EXPECT_EQ(LastCall(Db(), "doc GetAdd"),
            boost::json::parse(R"({"idObj":"","idPrmt":0,"vVl":"","tblprmt":"","attrprmt":"","iddcttype":0,
              "idrow":"","idcol":0,"idGrown":"","userId":"","rangeid":0})"));
  // This title is not scripted in this test, so the true comes from what the stub already answers.
  EXPECT_TRUE(GetEdit(CellContext{}, "main").value);
  // An empty dopparam is bound as an empty object, not as null.
  EXPECT_EQ(LastCall(Db(), "doc GetEdit ver2").at("dopparam"), boost::json::object{});
}

TEST_F(CellRights, AnythingButATrueFlagIsFalse) {
  const CellContext c = Context();
  Db().ScriptResult("doc GetAdd", "false");
  EXPECT_FALSE(GetAdd(c, "main").value);
  // A null flag is a plain refusal, not a failure, so no error comes with it.
  Db().ScriptNull("doc GetAdd");
  auto null = GetAdd(c, "main");
  EXPECT_FALSE(null.value);
  EXPECT_FALSE(null.error);
  // No row, an integer, a text and a null boolean. Nothing is converted: 1 and the text 'true' do
  // not grant the right, and none of them is reported as an error.
  for (const char* body : {"select true where false", "select 1", "select 'true'::text", "select null::bool"}) {
    BodySwap swap(Db(), "doc GetAdd", body);
    auto r = GetAdd(c, "main");
    EXPECT_FALSE(r.value) << body;
    EXPECT_FALSE(r.error) << body;
  }
}

TEST_F(CellRights, FailuresAreFalseWithTheirError) {
  const CellContext c = Context();
  {
    // Wanted for its restoring effect alone: the row is deleted on the next line, so the body
    // "select 1" does not get to run.
    BodySwap swap(Db(), "doc GetVisibleCell", "select 1");  // puts the title back afterwards
    Db().Exec("delete from sys_sql_core where name = 'doc GetVisibleCell'");
    auto r = GetVisibleCell(c, "main");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    // A title without a stored text is an error, unlike a text that returns no row, which is
    // simply false. The trailing newline belongs to the message.
    EXPECT_EQ(r.error->Message(), "пустой результат\n");
  }
  // The text raised inside the database comes back unchanged as the message.
  Db().ScriptRaise("doc GetAdd", "нет прав");
  auto raised = GetAdd(c, "main");
  EXPECT_FALSE(raised.value);
  ASSERT_TRUE(raised.error);
  EXPECT_EQ(raised.error->Message(), "нет прав");
  auto none = GetAdd(c, "no-such-database");
  EXPECT_FALSE(none.value);
  EXPECT_TRUE(none.error);
}

TEST_F(CellRights, StatementKinds) {
  Db().Exec("create table if not exists strike_flags (v boolean)");
  // The table outlives the test, so it is emptied first; after the insert it holds exactly one
  // true row, which the update below needs in order to return anything.
  Db().Exec("truncate strike_flags");
  Db().Exec("insert into strike_flags values (true)");
  const CellContext c = Context();
  {
    // An update with returning yields a row just as a select does, so the flag is read from it in
    // the same way.
    BodySwap swap(Db(), "doc GetTextDecorationLineThrough", "update strike_flags set v = v returning v");
    auto r = GetTextDecorationLineThrough(c, "main");
    EXPECT_TRUE(r.value);
    EXPECT_FALSE(r.error);
  }
  {
    // A row query runs what detection would not place; the detected kind needs a keyword.
    BodySwap rows(Db(), "doc GetAdd", "values (true)");
    EXPECT_TRUE(GetAdd(c, "main").value);
    BodySwap detected(Db(), "doc GetTextDecorationLineThrough", "values (true)");
    auto r = GetTextDecorationLineThrough(c, "main");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(), "тип запроса не определен");
  }
}

// Both bodies lead to "" without an error, so a caller cannot tell null from no row.
TEST_F(CellRights, AskTextReadsNullAndNoRowAsEmpty) {
  for (const char* body : {"select null::text", "select 'x' where false"}) {
    BodySwap swap(Db(), "test notice", body);
    auto r = AskText({"test notice", {}, dbpg::QueryType::Detect}, "main");
    EXPECT_EQ(r.value, "") << body;
    EXPECT_FALSE(r.error) << body;
  }
  // The integer arrives as its text "42". Leaving out the query type here exercises the default.
  BodySwap swap(Db(), "test notice", "select 42");
  EXPECT_EQ(AskText({"test notice", {}}, "main").value, "42");
}

TEST_F(CellRights, OnAHeldConnectionTheyNeverWaitOnThePool) {
  // With the whole pool taken, a lookup that asked it for another connection would time out
  // instead of answering.
  auto held = dbpg::NewConnections({}, "main", kMaxConns);  // the whole pool
  ASSERT_TRUE(held.ok());
  // The short timeout makes such a wait fail quickly. The pool is shared with other tests, so the
  // default is put back at the end; the checks in between are EXPECTs, so a failed one does not
  // skip that step.
  auto pool = dbpg::GetPool("main");
  (*pool)->SetAcquireTimeout(std::chrono::milliseconds(300));
  const dbpg::Conn& on = (*held)[0];
  auto r = GetVisibleCell(Context(), on);
  EXPECT_TRUE(r.value);
  EXPECT_FALSE(r.error);
  ConfigParam cp;
  cp.IdPrmt = 15;
  // The cast binds tighter than ||, so 15 becomes text first and the caption reads "Итог 15".
  cp.ColumnName = "select 'Итог ' || :id_prmt::text";
  EXPECT_EQ(cp.GetColumnName("Колонка", "d", on), "Итог 15");
  EXPECT_TRUE(GetParamDoc("u1", "d", "o", "", 0, 15, on).value.empty());
  (*pool)->SetAcquireTimeout(dbpg::Pool::kDefaultAcquireTimeout);
}

}  // namespace
}  // namespace tarvik::common
