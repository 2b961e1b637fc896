// The records of the administration console: strict body decoding and the omit rules of the
// answers.
#include <gtest/gtest.h>

#include "internal/server/models/maintenance.h"
#include "internal/server/models/sql_editor.h"
#include "internal/server/models/validator.h"
#include "pkg/global/json.h"

namespace tarvik::models {
namespace {

std::string Json(const boost::json::value& v) { return *global::ToJson(v); }

TEST(SetMaintenanceModePayload, DecodesEveryMemberOptionally) {
  auto p = DecodeSetMaintenanceModePayload(
      R"({"msg":"Работы","start":"2099-01-01T10:00:00+05:00","finish":"2099-01-02T00:00:00Z","must_notify":true,"notify_msg":"Скоро"})");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Message, "Работы");
  // The offset is kept as written: +05:00 is 18000 seconds. The start is thus 05:00 UTC on 1
  // January, 19 hours before the finish, and After compares the two as moments.
  EXPECT_EQ(p->StartTime.offsetSeconds, 5 * 3600);
  EXPECT_TRUE(p->FinishTime.After(p->StartTime));
  EXPECT_TRUE(p->NotifyUsers);
  EXPECT_EQ(p->NotifyMessage, "Скоро");

  // An empty object, a bare null and null members all leave the zero values, and an unknown member
  // is ignored.
  for (const char* zero : {"{}", "null", R"({"msg":null,"start":null,"finish":null,"must_notify":null,"other":[1]})"}) {
    auto z = DecodeSetMaintenanceModePayload(zero);
    ASSERT_TRUE(z) << zero;
    EXPECT_TRUE(z->StartTime.IsZero());
    EXPECT_TRUE(z->FinishTime.IsZero());
    EXPECT_FALSE(z->NotifyUsers);
    EXPECT_EQ(z->Message, "");
  }
}

// Nothing is converted on the way in: an empty text or a date without a time is no time, and "yes"
// is no boolean. An empty body is an error, although "null" is accepted.
TEST(SetMaintenanceModePayload, RefusesWrongKindsAndTimes) {
  for (const char* body : {"", "{", "[]", R"("x")", R"({"start":""})", R"({"start":"tomorrow"})",
                           R"({"finish":"2020-01-01"})", R"({"start":5})", R"({"must_notify":"yes"})",
                           R"({"msg":1})", R"({"notify_msg":false})"}) {
    EXPECT_FALSE(DecodeSetMaintenanceModePayload(body)) << body;
  }
}

TEST(SQLRecord, LeavesOutEmptyMembersButTheId) {
  // The id is written even when empty; the other members vanish, isNew included when it is false.
  EXPECT_EQ(Json(ToJsonValue(SQL{})), R"({"id":""})");
  SQL s{"i", "n", "b", "5", "d", "sys_sql", true, "01.02.2024 10:00:00 - Иванов И. И.", "Внимание!"};
  EXPECT_EQ(Json(ToJsonValue(s)),
            R"({"id":"i","name":"n","body":"b","idcls":"5","direction":"d","table":"sys_sql","isNew":true,)"
            R"("modified":"01.02.2024 10:00:00 - Иванов И. И.","lockinfo":"Внимание!"})");
}

TEST(SQLRecord, DecodesTextsAndTheNewMark) {
  auto s = DecodeSQL(R"({"id":"x","name":"n","body":"select 1","table":"sys_sql_core","idcls":"12","isNew":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Table, "sys_sql_core");
  EXPECT_EQ(s->IdCls, "12");
  EXPECT_TRUE(s->IsNew);
  // The class id is a text in the JSON, so the bare number 12 is refused although "12" is
  // accepted.
  for (const char* body : {R"({"idcls":12})", R"({"isNew":"true"})", R"({"name":["a"]})", "[]", ""}) {
    EXPECT_FALSE(DecodeSQL(body)) << body;
  }
}

// An empty table still says "items":[] and "totalRows":0, so a reader need not test for them;
// page, page size and filter disappear when unset. The total may exceed the items present: here
// one page holds 2 of 5.
TEST(UITable, WritesItemsAndTotalAlways) {
  EXPECT_EQ(Json(ToJsonValue(UITable{})), R"({"items":[],"totalRows":0})");
  UITable t;
  // The second item has no name, and its "name" member is left out.
  t.Items = {{"1", "a"}, {"2", ""}};
  t.TotalRows = 5;
  t.CurrentPage = 2;
  t.PerPage = 2;
  t.Filter = "акт";
  EXPECT_EQ(Json(ToJsonValue(t)),
            R"({"items":[{"id":"1","name":"a"},{"id":"2"}],"totalRows":5,"currentPage":2,"perPage":2,"filter":"акт"})");
}

TEST(Validator, NumericIsASignDigitsAndAFraction) {
  Validator v;
  // The rule judges the text and not a number's value, so leading zeros pass. A fraction needs
  // digits on both sides of the point, which refuses "1." and ".5".
  for (const char* ok : {"0", "12", "-5", "+3", "1.5", "-0.25", "0012"}) EXPECT_TRUE(v.Var(ok, "numeric")) << ok;
  for (const char* bad : {"", "abc", "1.", ".5", "1e3", "1,5", "--1", " 1", "1 ", "+", "1.2.3"})
    EXPECT_FALSE(v.Var(bad, "numeric")) << bad;
}

}  // namespace
}  // namespace tarvik::models
