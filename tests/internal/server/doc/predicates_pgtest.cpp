// The predicates of the card, engine v1 and the service forms, against the fixture's stub texts.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>

#include "internal/server/dbpg/registry.h"
#include "internal/server/doc/predicates.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::LastCall;
using tarvik::testing::Recorded;
using tarvik::testing::TestDatabase;

class Predicates : public tarvik::testing::StubSuite {
protected:
  // The numbers all differ, so a value bound under the wrong name shows up in the recorded call.
  // IdPrmtServ (8) and IdServ (9) are both set to show which of them wins.
  static dbpg::SqlContext Context() {
    dbpg::SqlContext c;
    c.IdObj = "6b3a6d4e-0000-4000-8000-000000000001";
    c.IdPrmt = 15;
    // The quote would break the statement if the value were pasted into it unescaped.
    c.Value = "v'1";
    c.TblPrmt = "orc";
    c.AttrPrmt = "discription";
    c.TypePrmt = 10000000110;
    c.IdObjRltCnt = "r1";
    c.IdCol = 16;
    c.IdGrown = "g1";
    c.UserId = "u1";
    c.IdPrmtServ = 8;
    c.IdServ = 9;
    c.RangeId = 17;
    return c;
  }
};

TEST_F(Predicates, EachBindsItsValuesAndAnswersTheScriptedFlag) {
  const dbpg::SqlContext c = Context();
  const boost::json::object post{{"16", boost::json::object{{"value", "x"}}}};
  struct Case {
    const char* title;
    // The predicates take different arguments, so each case wraps its call in a lambda. These
    // capture the context and the posted data by reference, and both must outlive the table.
    std::function<global::Result<bool>()> call;
    boost::json::object recorded;
  };
  const Case cases[] = {
      {"doc GetEdit", [&] { return GetEdit(c, "main"); }, Recorded({})},
      {"doc GetView", [&] { return GetView(c, "main"); }, Recorded({{"idprmtserv", 8}})},
      {"doc GetAdd", [&] { return GetAdd(c, "main"); }, Recorded({})},
      {"doc GetDelTable", [&] { return GetDelTable(c, "main"); }, Recorded({})},
      {"doc GetVisibleCell", [&] { return GetVisibleCell(c, "main"); }, Recorded({})},
      {"doc GetBackgroundEdit", [&] { return GetBackgroundEdit(c, "main"); }, Recorded({})},
      {"doc GetDecoration cells", [&] { return GetDecorationCells(c, "cond", post, "main"); },
       Recorded({{"decorationCondition", "cond"}, {"postdata", post}})},
      {"doc GetTextDecorationLineThrough", [&] { return GetTextDecorationLineThrough(c, "main"); }, Recorded({})},
      {"doc GetEditPredefinedObject", [&] { return GetEditPredefinedObject(c, "main"); }, Recorded({})},
      {"doc GetExecutionEdit", [&] { return GetExecutionEdit(c, "main"); }, Recorded({})},
      {"serv GetEdit", [&] { return GetEditServ(c, "main"); }, Recorded({{"idServ", 9}}, true)},
      {"doc GetDecoration", [&] { return GetDecoration(c, "cond'2", "main"); },
       Recorded({{"decorationCondition", "cond'2"}})},
  };
  for (const auto& k : cases) {
    Db().ScriptResult(k.title, "true");
    auto r = k.call();
    EXPECT_TRUE(r.value) << k.title;
    EXPECT_FALSE(r.error) << k.title;
    // A true answer alone proves little, since rights are true even when unscripted. The recorded
    // call shows that the right text ran with the right values.
    EXPECT_EQ(LastCall(Db(), k.title), boost::json::value(k.recorded)) << k.title;
  }
  // Notices answer a text instead of a flag, so the script is a quoted JSON string.
  Db().ScriptResult("doc GetNotificators", R"("Срок!")");
  auto notice = GetNotificators(c, "main");
  EXPECT_EQ(notice.value, "Срок!");
  EXPECT_FALSE(notice.error);
  EXPECT_EQ(LastCall(Db(), "doc GetNotificators"), boost::json::value(Recorded()));
}

TEST_F(Predicates, UnscriptedRightsAreTrueDecorationsFalse) {
  const dbpg::SqlContext c = Context();
  // These defaults come from the fixture's stub texts. They make a false from GetEdit in the tests
  // below meaningful, as it can't be the default.
  EXPECT_TRUE(GetEdit(c, "main").value);
  EXPECT_TRUE(GetExecutionEdit(c, "main").value);
  EXPECT_FALSE(GetDecoration(c, "x", "main").value);
  EXPECT_FALSE(GetTextDecorationLineThrough(c, "main").value);
  auto notice = GetNotificators(c, "main");
  EXPECT_EQ(notice.value, "");
  EXPECT_FALSE(notice.error);
}

TEST_F(Predicates, ViewBindsTheServiceParameterElseTheService) {
  dbpg::SqlContext c;
  c.IdServ = 9;
  GetView(c, "main");
  // With no service parameter set, IdServ is bound in its place: 9 here. With both set, as in
  // Context(), the parameter's 8 is bound. With neither, it is the number 0, not null.
  EXPECT_EQ(LastCall(Db(), "doc GetView").at("idprmtserv"), 9);
  c.IdServ = 0;
  GetView(c, "main");
  EXPECT_EQ(LastCall(Db(), "doc GetView").at("idprmtserv"), 0);
}

TEST_F(Predicates, AnythingButATrueFlagIsFalse) {
  const dbpg::SqlContext c = Context();
  Db().ScriptResult("doc GetEdit", "false");
  EXPECT_FALSE(GetEdit(c, "main").value);
  Db().ScriptNull("doc GetEdit");
  auto null = GetEdit(c, "main");
  EXPECT_FALSE(null.value);
  EXPECT_FALSE(null.error);
  // No row, an integer and the text 'true' all count as false without an error: only a real
  // boolean true grants the right.
  for (const char* body : {"select true where false", "select 1", "select 'true'::text"}) {
    BodySwap swap(Db(), "doc GetEdit", body);
    auto r = GetEdit(c, "main");
    EXPECT_FALSE(r.value) << body;
    EXPECT_FALSE(r.error) << body;
  }
}

TEST_F(Predicates, NoticesWithoutARowAreEmpty) {
  // The column is there but no row is, which gives an empty notice and not an error.
  BodySwap swap(Db(), "doc GetNotificators", "select 'Срок!' where false");
  auto r = GetNotificators(Context(), "main");
  EXPECT_EQ(r.value, "");
  EXPECT_FALSE(r.error);
}

TEST_F(Predicates, FailuresAreFalseWithTheirError) {
  const dbpg::SqlContext c = Context();
  {
    BodySwap swap(Db(), "doc GetEdit", "select 1");
    // A text missing from the table is an error, unlike a text that runs and returns no row, which
    // is a plain false.
    Db().Exec("delete from sys_sql_core where name = 'doc GetEdit'");
    auto r = GetEdit(c, "main");
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(), "пустой результат\n");
  }
  Db().ScriptRaise("doc GetNotificators", "ошибка текста");
  auto notice = GetNotificators(c, "main");
  EXPECT_EQ(notice.value, "");
  ASSERT_TRUE(notice.error);
  // The database's message reaches the caller unchanged.
  EXPECT_EQ(notice.error->Message(), "ошибка текста");
  EXPECT_TRUE(GetView(c, "no-such-database").error);
}

TEST_F(Predicates, TheKindIsReadFromTheText) {
  Db().Exec("create table if not exists doc_flags (v boolean)");
  // The table may remain from an earlier run, so it is emptied first and holds exactly one row.
  // The update below then returns a single flag.
  Db().Exec("truncate doc_flags");
  Db().Exec("insert into doc_flags values (true)");
  // An update with "returning" yields a row, and its flag is read like that of a select.
  BodySwap swap(Db(), "doc GetTextDecorationLineThrough", "update doc_flags set v = v returning v");
  auto r = GetTextDecorationLineThrough(Context(), "main");
  EXPECT_TRUE(r.value);
  EXPECT_FALSE(r.error);
  // Without "returning" there is no row to read, so the answer is false though the statement
  // succeeded. The condition matches the context's IdPrmt of 15, so the placeholder has to be
  // bound here too.
  BodySwap change(Db(), "doc GetExecutionEdit", "update doc_flags set v = v where :idPrmt = 15");
  auto changed = GetExecutionEdit(Context(), "main");
  EXPECT_FALSE(changed.value);
  EXPECT_FALSE(changed.error);
}

TEST_F(Predicates, OnAHeldConnectionTheyNeverWaitOnThePool) {
  auto held = dbpg::NewConnections({}, "main", kMaxConns);  // the whole pool
  ASSERT_TRUE(held.ok());
  // With every connection held, a predicate that turned to the pool would fail after the shortened
  // wait of 300 ms instead of holding up the test for the default time.
  auto pool = dbpg::GetPool("main");
  (*pool)->SetAcquireTimeout(std::chrono::milliseconds(300));
  auto& first = (*held)[0];
  // Leaves a result on the connection that the predicates must not overwrite; it is read again
  // after they have run.
  first.Add("select 42");
  ASSERT_TRUE(first.Exec().ok());
  Db().ScriptResult("doc GetNotificators", R"("Срок!")");
  const dbpg::SqlContext c = Context();
  auto edit = GetEdit(c, first);
  EXPECT_TRUE(edit.value);
  // The message is evaluated only when the check fails, so an absent error is never dereferenced.
  EXPECT_FALSE(edit.error) << edit.error->Message();
  EXPECT_EQ(GetNotificators(c, first).value, "Срок!");
  EXPECT_EQ(first.Vli64(1, 1), 42);  // the holder's own result stays

  // Inside a transaction the held connection is not shared; another held one serves.
  ASSERT_TRUE(first.BeginTrans().ok());
  // The pool is still fully held, so a true answer without an error can't come from a newly
  // acquired connection.
  auto inTx = GetView(c, first);
  EXPECT_TRUE(inTx.value);
  EXPECT_FALSE(inTx.error);
  // Ends the transaction before the connection is given up. The timeout is then set back because
  // the pool is shared with later tests.
  ASSERT_TRUE(first.RollbackTrans().ok());
  (*pool)->SetAcquireTimeout(dbpg::Pool::kDefaultAcquireTimeout);
}

}  // namespace
}  // namespace tarvik::doc
