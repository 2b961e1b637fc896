// The service parameter lookups on the fixture database: one parameter's configuration and the
// column descriptions of a service table.

#include <gtest/gtest.h>

#include "internal/server/common/named_query.h"
#include "internal/server/serv/lookups.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::serv {
namespace {

using tarvik::testing::BodySwap;
using tarvik::testing::LastCall;

// Checks GetParamCP, which reads one parameter's configuration, and GetParamASPV2, which reads the
// column descriptions of a service table. Each step scripts a named query's answer or swaps its
// body, calls the lookup and compares the value, the error and the arguments sent. Both lookups
// accept a database id or a held connection, and the last test covers the second way.
class ServiceLookups : public tarvik::testing::StubSuite {};

TEST_F(ServiceLookups, ParameterConfiguration) {
  auto table = GetParamCP(7100, "main");
  ASSERT_FALSE(table.error) << table.error->Message();
  EXPECT_TRUE(table.value.ManualReload);
  EXPECT_EQ(LastCall(Db(), "doc GetParamCP serv").at("id_prmt"), 7100);

  // An id without a row is an error here, unlike a row whose configuration is null, which is
  // tested below.
  auto none = GetParamCP(424242, "main");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->Message(), common::kErrEmpty);
  {
    // Each swap sits in its own block, so it ends before the next one begins. The text in
    // versionTable cannot be decoded, yet the lookup reports no error and keeps what it had read.
    BodySwap swap(Db(), "doc GetParamCP serv",
                  "select '{\"manualReload\": true, \"versionTable\": \"two\"}' where :id_prmt > 0");
    auto bad = GetParamCP(7100, "main");
    EXPECT_FALSE(bad.error);
    EXPECT_TRUE(bad.value.ManualReload);  // decoded before the fault
  }
  {
    BodySwap swap(Db(), "doc GetParamCP serv", "select '{bad' where :id_prmt > 0");
    auto bad = GetParamCP(7100, "main");
    EXPECT_FALSE(bad.error);
  }
  {
    // A null configuration gives the defaults and no error.
    BodySwap swap(Db(), "doc GetParamCP serv", "select null::text where :id_prmt > 0");
    auto null = GetParamCP(7100, "main");
    EXPECT_FALSE(null.error);
    EXPECT_FALSE(null.value.ManualReload);
  }
  EXPECT_TRUE(GetParamCP(7100, "no-such-database").error);
}

TEST_F(ServiceLookups, ColumnDescriptions) {
  Db().ScriptResult("getParamASPV2", R"([{"id": 7101, "name": "Наименование", "id_prmt": "7101", "type": "text",
      "dostup": {"visible": true}, "filter": "x"}, {"id": 7102, "idDynamic": "2", "sumcolumn": true, "sumcolumnround": 2}])");
  auto cols = GetParamASPV2("u1", "o1", "obj1", 7001, 7100, "main");
  ASSERT_FALSE(cols.error) << cols.error->Message();
  ASSERT_EQ(cols.value.size(), 2u);
  EXPECT_EQ(cols.value[0].Name, "Наименование");
  EXPECT_EQ(cols.value[0].Filter, "x");
  EXPECT_EQ(cols.value[1].IdDynamic, "2");
  EXPECT_EQ(cols.value[1].SumColumnRound, 2);
  // The one organisation argument is sent under two names, idorg and id_grown.
  EXPECT_EQ(LastCall(Db(), "getParamASPV2"), boost::json::parse(R"({"id_serv": 7001, "userid": "u1", "id_prmt": 7100,
      "idorg": "o1", "id_grown": "o1", "idservobj": "obj1"})"));

  // A null answer means no columns, not a failure.
  Db().ScriptNull("getParamASPV2");
  auto null = GetParamASPV2("u1", "o1", "obj1", 7001, 7100, "main");
  EXPECT_FALSE(null.error);
  EXPECT_TRUE(null.value.empty());

  // One bad row fails the whole list, although the first row is good; GetParamCP above lets its
  // decoding faults pass.
  Db().ScriptResult("getParamASPV2", R"([{"id": 1, "name": "a"}, {"id": "two"}])");
  auto bad = GetParamASPV2("u1", "o1", "obj1", 7001, 7100, "main");
  EXPECT_TRUE(bad.error);

  {
    // The condition is false for service 7001, so no row comes back, and this lookup answers
    // kErrDatabase where GetParamCP answers kErrEmpty.
    BodySwap swap(Db(), "getParamASPV2", "select 'x' where :id_serv < 0");
    auto none = GetParamASPV2("u1", "o1", "obj1", 7001, 7100, "main");
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->Message(), common::kErrDatabase);
  }
  auto conn = GetParamASPV2("u1", "o1", "obj1", 7001, 7100, "no-such-database");
  ASSERT_TRUE(conn.error);
  EXPECT_EQ(conn.error->Message(), common::kErrConnect);
}

TEST_F(ServiceLookups, OnAHeldConnectionNoOtherIsTaken) {
  // Holds kMaxConns connections so that the pool has none left. A lookup taking its own would then
  // fail after the short timeout of 200 ms instead of passing unnoticed.
  auto held = dbpg::NewConnections({}, "main", kMaxConns);
  ASSERT_TRUE(held.ok());
  (*dbpg::GetPool("main"))->SetAcquireTimeout(std::chrono::milliseconds(200));
  auto cfg = GetParamCP(7100, (*held)[0]);
  EXPECT_FALSE(cfg.error);
  Db().ScriptNull("getParamASPV2");
  EXPECT_FALSE(GetParamASPV2("u1", "o1", "obj1", 7001, 7100, (*held)[1]).error);
  (*dbpg::GetPool("main"))->SetAcquireTimeout(dbpg::Pool::kDefaultAcquireTimeout);
}

}  // namespace
}  // namespace tarvik::serv
