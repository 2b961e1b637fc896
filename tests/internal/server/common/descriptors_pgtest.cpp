// The lookups the card and the engines share: GetParamOBJ, GetStateParam and GetParamDoc.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/common/descriptors.h"
#include "internal/server/common/named_query.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::common {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::LastCall;
using tarvik::testing::Recorded;
using tarvik::testing::TestDatabase;

// Fixed ids let the inserts below be repeated against a database that already holds the rows.
constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-0000000000d1";
constexpr const char* kOrg = "6b3a6d4e-0000-4000-8000-0000000000a1";
constexpr const char* kStage = "6b3a6d4e-0000-4000-8000-0000000000e1";

class Descriptors : public tarvik::testing::StubSuite {
protected:
  // Stores one class and one object of that class for the whole suite. Both inserts skip existing
  // rows, so changing a value here has no effect on a database that was filled before.
  static void SetUpTestSuite() {
    TestDatabase& db = Db();
    db.Exec(
        "insert into classification (id_cls, name, system_wide, srt) values (10, 'Исполнение', true, 's') "
        "on conflict do nothing");
    // $2 is used twice, so id_grown and id_obj_own are the same organisation and the test cannot
    // tell these two apart.
    db.Exec(
        "insert into object (id_obj, id_cls, act, id_grown, id_stage, id_cls_own, id_obj_own, fix, versioning) "
        "values ($1, 10, 1, $2, $3, 7, $2, 3, true) on conflict do nothing",
        {kDoc, kOrg, kStage});
  }
  // Runs after each test, including those that make a lookup fail, so an error path that kept its
  // connection would be noticed here.
  void TearDown() override { tarvik::testing::ExpectNoConnectionLeased("main", kMaxConns); }
};

// The expected srt and systemWide are set on the classification row and the rest of the stored
// values on the object row, so the lookup has to bring both together.
TEST_F(Descriptors, ObjectInfoByColumnName) {
  auto r = GetParamOBJ(kDoc, "main");
  ASSERT_FALSE(r.error) << r.error->Message();
  const ObjectInfo& o = r.value;
  EXPECT_EQ(o.id_grown, kOrg);
  EXPECT_TRUE(o.systemWide);
  EXPECT_EQ(o.srt, "s");
  EXPECT_EQ(o.id_stage, kStage);
  EXPECT_EQ(o.id_cls, 10);
  EXPECT_EQ(o.id_obj, kDoc);
  EXPECT_EQ(o.id_cls_own, 7);
  EXPECT_EQ(o.id_obj_own, kOrg);
  EXPECT_EQ(o.act, 1);
  EXPECT_EQ(o.fix, 3);
  EXPECT_TRUE(o.versioning);
  // Neither insert lists a column with these names. execution stays false while isExecution is
  // true, so the two flags are not interchangeable.
  EXPECT_FALSE(o.execution);
  EXPECT_EQ(o.executionBasa, "");
  EXPECT_TRUE(o.isExecution);
}

// Three failures with three messages: no such object, a failing query and no connection. The value
// that comes with the first two is checked to be at its defaults.
TEST_F(Descriptors, ObjectInfoFailures) {
  auto unknown = GetParamOBJ("6b3a6d4e-0000-4000-8000-00000000ffff", "main");
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->Message(), kErrEmpty);
  EXPECT_EQ(unknown.value.id_cls, 0);
  {
    BodySwap swap(Db(), "GetParamOBJ", "select * from no_such_table where :id_obj = ''");
    auto failing = GetParamOBJ(kDoc, "main");
    ASSERT_TRUE(failing.error);
    EXPECT_EQ(failing.error->Message(), kErrDatabase);
    EXPECT_EQ(failing.value.id_obj, "");
  }
  auto none = GetParamOBJ(kDoc, "no-such-database");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->Message(), kErrConnect);
}

// The answer is a JSON object of flags, and a flag missing from it reads as false.
TEST_F(Descriptors, StateParamFromTheNamedText) {
  Db().ScriptResult("pparam.get_param_state", R"({"view": true})");
  auto r = GetStateParam("6b3a6d4e-0000-4000-8000-0000000000b1", kOrg, "6b3a6d4e-0000-4000-8000-0000000000c1", kStage,
                         15, "main");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.value.Edit);
  EXPECT_TRUE(r.value.View);
  EXPECT_FALSE(r.value.Visible);
  // The four ids differ, so the record shows which argument lands under which name: user,
  // organisation, class, then stage.
  EXPECT_EQ(LastCall(Db(), "pparam.get_param_state"),
            boost::json::parse(R"({"userid":"6b3a6d4e-0000-4000-8000-0000000000b1","idorg":")" + std::string(kOrg) +
                               R"(","idcls":"6b3a6d4e-0000-4000-8000-0000000000c1","idetap":")" + kStage +
                               R"(","idprmt":15})"));

  // A message raised by the database is passed on as it is, and no right is granted along with it.
  Db().ScriptRaise("pparam.get_param_state", "нет доступа");
  auto failing = GetStateParam(kOrg, kOrg, kOrg, kOrg, 15, "main");
  ASSERT_TRUE(failing.error);
  EXPECT_EQ(failing.error->Message(), "нет доступа");
  EXPECT_FALSE(failing.value.Edit || failing.value.View || failing.value.Visible);

  // A flag of the wrong kind is read as false without an error, and the other flags keep their
  // values. This is more lenient than the parameter list below, which reports such a value.
  Db().ScriptResult("pparam.get_param_state", R"({"edit": "yes", "visible": true})");
  auto partly = GetStateParam(kOrg, kOrg, kOrg, kOrg, 15, "main");
  EXPECT_FALSE(partly.error);
  EXPECT_FALSE(partly.value.Edit);
  EXPECT_TRUE(partly.value.Visible);
}

TEST_F(Descriptors, ParamDocBindsItsValuesAndDecodesTheList) {
  Db().ScriptResult("getParamDoc", R"([{"id": 1, "name": "Колонка", "edit": ["a"], "dostup": {"visible": true}},
                                       {"id": 2, "caption": "Вторая", "savePlace": {"table": "orc"}}])");
  auto r = GetParamDoc("u1", kDoc, kOrg, "servobj", 9, 15, "main");
  ASSERT_FALSE(r.error) << r.error->Message();
  // Checked before the entries are indexed.
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0].Name, "Колонка");
  EXPECT_TRUE(r.value[0].Dostup.at("visible"));
  // SavePlace is reached through a dereference, so it has to be set; the second entry is the one
  // that carries it.
  EXPECT_EQ(r.value[1].SavePlace->Table, "orc");
  // kOrg is passed once but expected under both idorg and id_grown.
  EXPECT_EQ(LastCall(Db(), "getParamDoc"),
            boost::json::parse(R"({"id_serv":9,"userid":"u1","id_prmt":15,"idorg":")" + std::string(kOrg) +
                               R"(","id_obj":")" + kDoc + R"(","id_grown":")" + kOrg + R"(","idservobj":"servobj"})"));

  // A row holding null means an empty list without an error, whereas no row at all is an error, as
  // the next test shows.
  Db().ScriptNull("getParamDoc");
  auto null = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "main");
  EXPECT_TRUE(null.value.empty());
  EXPECT_FALSE(null.error);

  // The entry with the bad id is kept with Id 0 and its name, so the list keeps its length and
  // positions and the error is reported next to it.
  Db().ScriptResult("getParamDoc", R"([{"id": 1, "name": "a"}, {"id": "x", "name": "b"}])");
  auto partly = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "main");
  ASSERT_EQ(partly.value.size(), 2u);
  EXPECT_EQ(partly.value[1].Id, 0);
  EXPECT_EQ(partly.value[1].Name, "b");
  EXPECT_TRUE(partly.error);

  // A single object is not taken as a list of one.
  Db().ScriptResult("getParamDoc", R"({"id": 1})");
  auto notList = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "main");
  EXPECT_TRUE(notList.value.empty());
  EXPECT_TRUE(notList.error);
}

TEST_F(Descriptors, ParamDocWithoutARowOrText) {
  {
    // The call binds 15, so the condition id_prmt = 0 is false and no row comes back.
    BodySwap swap(Db(), "getParamDoc", "select '[]'::text where :id_prmt = 0");
    auto r = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "main");
    EXPECT_TRUE(r.value.empty());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(), kErrEmpty);
  }
  {
    // Here the condition holds and a row does come back, but its column is an integer. It is
    // refused, not turned into text.
    BodySwap swap(Db(), "getParamDoc", "select 5 where :id_prmt = 15");
    auto r = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "main");
    EXPECT_TRUE(r.value.empty());
    EXPECT_TRUE(r.error);
  }
  {
    BodySwap swap(Db(), "getParamDoc", "select * from no_such_table");
    auto r = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "main");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->Message(), kErrDatabase);
  }
  auto none = GetParamDoc("u1", kDoc, kOrg, "", 0, 15, "no-such-database");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->Message(), kErrConnect);
}

}  // namespace
}  // namespace tarvik::common
