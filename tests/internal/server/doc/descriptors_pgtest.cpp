// Descriptor lookups and configuration loading of documents.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/registry.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/param_config.h"
#include "pkg/fiber/work.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::Recorded;
using tarvik::testing::TestDatabase;

// The tests run descriptor lookups against a test database whose rows are inserted once for the
// suite, and compare the decoded values and error messages. A lookup is reached either by database
// name or on a connection the test already holds. Failures are provoked by swapping the body of a
// named query for the length of a scope, by scripting a function's result, or by passing an
// unknown database name. The rows are shared between tests, so a test that changes one has to put
// it back, and TearDown checks that no connection is still leased.
constexpr const char* kUser = "6b3a6d4e-0000-4000-8000-0000000000b1";
constexpr const char* kObj = "6b3a6d4e-0000-4000-8000-0000000000d1";

class Descriptors : public tarvik::testing::StubSuite {
protected:
  // The columns and the config of row 100 disagree on purpose: 14997 and 7 against 1 and 3. That
  // lets a test tell which source a descriptor's Type and Bind came from.
  static void SetUpTestSuite() {
    TestDatabase& db = Db();
    db.Exec(R"(insert into parameter (id_prmt, id_dct_type, bind, config) values
      (100, 14997, 7, '{"type": 1, "bind": 3, "NAMEPRMT": "Имя", "Visible": true, "state": {"VIEW": true}}'),
      (101, 14997, null, null),
      (102, 14993, 2, '{"type": "x", "namePrmt": "n"}'),
      (200, 0, 0, '{"visible": "yes", "bind": -1, "caption": "Подпись"}')
      on conflict do nothing)");
    // The id is again 100 but the type differs, so a lookup that read the wrong table would give
    // 14997 instead of 14976.
    db.Exec(R"(insert into p_serv (id_prmt, id_dct_type, bind, config) values (100, 14976, 2, '{"type": 1}')
      on conflict do nothing)");
    db.Exec(R"(insert into classification (id_cls, name, system_wide, srt, id_obj, sort_desc, sort_by_sort)
      values (55, 'Класс', true, 'name', '6b3a6d4e-0000-4000-8000-0000000000c5', true, false) on conflict do nothing)");
  }
  // The test body's locals are destroyed before this runs, so connections held in them have been
  // given back by then.
  void TearDown() override { tarvik::testing::ExpectNoConnectionLeased("main", kMaxConns); }
};

TEST_F(Descriptors, ParameterDescriptorTakesTypeAndBindFromTheRow) {
  auto r = GetParamPD(100, "main");
  ASSERT_FALSE(r.error) << r.error->Message();
  EXPECT_EQ(r.value.Type, 14997);
  EXPECT_EQ(r.value.Bind, 7);
  EXPECT_EQ(r.value.NamePrmt, "Имя");
  EXPECT_TRUE(r.value.Visible);
  EXPECT_TRUE(r.value.State.View);

  auto nullBind = GetParamPD(101, "main");  // a NULL descriptor decodes to nothing: no row reads
  EXPECT_FALSE(nullBind.error);
  EXPECT_EQ(nullBind.value.Type, 0);

  auto wrongKind = GetParamPD(102, "main");  // does not decode: what did, no error, no row reads
  EXPECT_FALSE(wrongKind.error);
  // The string in "type" stops the decoding, yet the name is kept. The row's 14993 and 2 are not
  // copied in, which leaves Type and Bind at 0.
  EXPECT_EQ(wrongKind.value.NamePrmt, "n");
  EXPECT_EQ(wrongKind.value.Type, 0);
  EXPECT_EQ(wrongKind.value.Bind, 0);

  auto serv = GetParamPDServ(100, "main");
  ASSERT_FALSE(serv.error);
  EXPECT_EQ(serv.value.Type, 14976);
  EXPECT_EQ(serv.value.Bind, 2);
}

TEST_F(Descriptors, ParameterDescriptorFailures) {
  {
    // The braces end the swap before the next lookup, which needs the stored query again.
    BodySwap swap(Db(), "GetParamPD", "select 'not json'::text where :id_prmt = 100");
    auto r = GetParamPD(100, "main");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.value.Type, 0);
  }
  // A missing row is an error, unlike row 101 with its null config, which gives an empty
  // descriptor and no error.
  auto none = GetParamPD(999, "main");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->Message(), kErrPD);
  EXPECT_EQ(GetParamPDServ(999, "main").error->Message(), kErrPD);
  {
    BodySwap swap(Db(), "GetParamPD", "select * from no_such_table");
    EXPECT_TRUE(GetParamPD(100, "main").error);
  }
  EXPECT_TRUE(GetParamPD(100, "no-such-database").error);
}

// Within a request a lookup with equal arguments runs once, until the request writes; failures
// are asked again, and the next request reads anew.
TEST_F(Descriptors, LookupsAnswerOnceARequestUntilItWrites) {
  // This writes through Db() and not through a dbpg connection, so the request does not notice the
  // change and its remembered answers stay.
  auto setType = [](const char* type) {
    Db().Exec("update parameter set id_dct_type = " + std::string(type) + " where id_prmt = 100");
  };
  {
    fiber::WorkScope request(std::make_shared<fiber::Work>());
    EXPECT_EQ(GetParamPD(100, "main").value.Type, 14997);
    setType("14976");
    // The row already says 14976; 14997 is the answer remembered from the first call.
    EXPECT_EQ(GetParamPD(100, "main").value.Type, 14997);
    auto held = dbpg::NewConnection({}, "main");
    ASSERT_TRUE(held);
    EXPECT_EQ(GetParamPD(100, *held).value.Type, 14997);  // the same database, however reached
    held->Add("select 1");
    ASSERT_TRUE(held->Exec());
    EXPECT_EQ(GetParamPD(100, "main").value.Type, 14997);  // a read forgets nothing
    // The update touches row 101 and changes no value, yet the lookup of row 100 is read anew
    // afterwards. Forgetting follows from the write itself, not from the row written.
    held->Add("update parameter set bind = bind where id_prmt = 101");
    ASSERT_TRUE(held->Exec());
    EXPECT_EQ(GetParamPD(100, "main").value.Type, 14976);

    EXPECT_TRUE(GetParamPD(998, "main").error);
    // An insert through Db() clears nothing, as setType showed, so the success below means that
    // the earlier failure was not remembered.
    Db().Exec("insert into parameter (id_prmt, id_dct_type, bind, config) values (998, 1, 0, '{}')");
    EXPECT_FALSE(GetParamPD(998, "main").error);
    Db().Exec("delete from parameter where id_prmt = 998");
  }
  // Puts back the shared row that other tests expect to be 14997. The new scope below must read it
  // afresh, since the first request last saw 14976.
  setType("14997");
  fiber::WorkScope next(std::make_shared<fiber::Work>());
  EXPECT_EQ(GetParamPD(100, "main").value.Type, 14997);
}

TEST_F(Descriptors, ObjectDescriptorIsTheCommonOne) {
  auto unknown = GetParamOBJ(kObj, "main");
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->Message(), common::kErrEmpty);
  // A failing query gives kErrDatabase, whereas an object without a row gives kErrEmpty.
  BodySwap swap(Db(), "GetParamOBJ", "select nothing from nowhere");
  EXPECT_EQ(GetParamOBJ(kObj, "main").error->Message(), common::kErrDatabase);
}

TEST_F(Descriptors, ClassDescriptor) {
  auto r = GetParamCLS(55, "main");
  ASSERT_FALSE(r.error) << r.error->Message();
  EXPECT_TRUE(r.value.systemWide);
  EXPECT_EQ(r.value.srt, "name");
  EXPECT_EQ(r.value.id_obj, "6b3a6d4e-0000-4000-8000-0000000000c5");
  EXPECT_TRUE(r.value.sortDesc);
  EXPECT_FALSE(r.value.sortBySort);
  EXPECT_TRUE(GetParamCLS2(55, {}, "main").value.systemWide);

  auto unknown = GetParamCLS(56, "main");
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->Message(), common::kErrEmpty);

  // The stop is requested before the call, so class 55 is reported as an error with a default
  // value although its row exists.
  std::stop_source stopped;
  stopped.request_stop();
  auto cancelled = GetParamCLS2(55, stopped.get_token(), "main");
  EXPECT_TRUE(cancelled.error);
  EXPECT_FALSE(cancelled.value.systemWide);
}

TEST_F(Descriptors, StateParam) {
  // The scripted answer carries "view" alone; Edit and Visible stay false because their keys are
  // absent.
  Db().ScriptResult("pparam.get_param_state", R"({"view": true})");
  auto r = GetStateParam(kUser, kObj, kObj, kObj, 15, "main");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.value.Edit);
  EXPECT_TRUE(r.value.View);
  EXPECT_FALSE(r.value.Visible);
  EXPECT_EQ(Db().Calls("pparam.get_param_state").size(), 1u);

  // The raised text does not reach the caller, who gets kErrDatabase and a state with no right
  // set.
  Db().ScriptRaise("pparam.get_param_state", "нет доступа");
  auto failing = GetStateParam(kUser, kObj, kObj, kObj, 15, "main");
  ASSERT_TRUE(failing.error);
  EXPECT_EQ(failing.error->Message(), common::kErrDatabase);
  EXPECT_FALSE(failing.value.Edit || failing.value.View || failing.value.Visible);

  auto badUuid = GetStateParam("x", kObj, kObj, kObj, 15, "main");
  EXPECT_EQ(badUuid.error->Message(), common::kErrDatabase);
  EXPECT_EQ(GetStateParam(kUser, kObj, kObj, kObj, 15, "no-such-database").error->Message(), common::kErrConnect);
}

TEST_F(Descriptors, AccessToAnObject) {
  auto notUuid = IsAccessClass(kUser, "x", "main");
  EXPECT_FALSE(notUuid.value);
  ASSERT_TRUE(notUuid.error);
  EXPECT_EQ(notUuid.error->Message(), kErrInvalidUuid);
  // The object id is checked before the database is asked, hence no recorded call. A malformed
  // user id below ends in kErrDatabase instead.
  EXPECT_TRUE(Db().Calls("pobj.is_access_class").empty());

  auto badUser = IsAccessClass("y", kObj, "main");
  EXPECT_FALSE(badUser.value);
  ASSERT_TRUE(badUser.error);
  EXPECT_EQ(badUser.error->Message(), common::kErrDatabase);

  auto allowed = IsAccessClass(kUser, kObj, "main");
  EXPECT_TRUE(allowed.value);
  EXPECT_FALSE(allowed.error);
  // Comparing parsed JSON keeps the check independent of key order and spacing.
  EXPECT_EQ(boost::json::parse(Db().Calls("pobj.is_access_class").back()),
            boost::json::parse(R"({"userid":")" + std::string(kUser) + R"(","idobj":")" + kObj + R"("})"));
  Db().ScriptResult("pobj.is_access_class", "false");
  EXPECT_FALSE(IsAccessClass(kUser, kObj, "main").value);
}

TEST_F(Descriptors, ParameterConfiguration) {
  // Unlike GetParamPD, a missing row is no error here and gives an empty configuration.
  auto none = GetParamCP(999, "main");
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.value.Caption, "");

  auto r = GetParamCP(200, "main");
  EXPECT_FALSE(r.error);
  // Bind comes from the config, -1, and not from the row's column, which holds 0. The string "yes"
  // is no boolean, so Visible stays false while the caption is still read.
  EXPECT_EQ(r.value.Bind, -1);
  EXPECT_FALSE(r.value.Visible);
  EXPECT_EQ(r.value.Caption, "Подпись");
  EXPECT_EQ(r.value.IdPrmt, 0);

  auto conn = dbpg::NewConnection({}, "main");
  ASSERT_TRUE(conn.ok());
  auto held = GetParamCP2(200, *conn);
  EXPECT_FALSE(held.error);
  EXPECT_EQ(held.value.Caption, "Подпись");
  // The lookup leaves the caller's connection open.
  EXPECT_FALSE(conn->Closed());

  {
    BodySwap swap(Db(), "doc GetParamCP", "select * from no_such_table");
    auto failing = GetParamCP(200, "main");
    EXPECT_TRUE(failing.error);
    EXPECT_EQ(failing.value.Caption, "");
  }
  EXPECT_TRUE(GetParamCP(200, "no-such-database").error);
}

TEST_F(Descriptors, OnAHeldConnectionTheyNeverWaitOnThePool) {
  // With every connection taken, a lookup that leased its own instead of using the one passed in
  // would find none free.
  auto held = dbpg::NewConnections({}, "main", kMaxConns);  // the whole pool
  ASSERT_TRUE(held.ok());
  // The short timeout makes such a lookup fail after 300 ms. The default is restored at the end
  // because the pool outlives this test.
  auto pool = dbpg::GetPool("main");
  (*pool)->SetAcquireTimeout(std::chrono::milliseconds(300));
  const dbpg::Conn& on = (*held)[1];
  EXPECT_EQ(GetParamPD(100, on).value.Type, 14997);
  EXPECT_EQ(GetParamCP(200, on).value.Caption, "Подпись");
  EXPECT_TRUE(GetParamCLS(55, on).value.systemWide);
  EXPECT_TRUE(IsAccessClass(kUser, kObj, on).value);
  EXPECT_TRUE(GetStateParam(kUser, kObj, kObj, kObj, 15, on).value.View);
  EXPECT_EQ(GetParamOBJ(kObj, on).error->Message(), common::kErrEmpty);
  (*pool)->SetAcquireTimeout(dbpg::Pool::kDefaultAcquireTimeout);
}

}  // namespace
}  // namespace tarvik::doc
