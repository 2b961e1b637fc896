// The save request record and the result protocol of stored save functions.

#include <gtest/gtest.h>

#include "internal/server/common/result_protocol.h"
#include "internal/server/common/save_param.h"
#include "pkg/global/json.h"

namespace tarvik::common {
namespace {

// Checks two conversions by exact text: a save request body decoded into a record and written out
// again, and a result text sorted into a kind, a message and an optional object. The record tests
// run DecodeSaveParam and then SaveParamJson. The protocol tests feed tables of inputs to
// ReadResult under differing policies. Expected JSON is compared as a string, so key order and
// number format count as much as the values.
constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-00000000d001";

TEST(SaveParamRecord, TheTextTheSaveFunctionsGet) {
  // The body names another user on purpose: the assignment after decoding must win, so "caller" is
  // what the written text carries.
  auto p = DecodeSaveParam(std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"501","value":5,"userId":"other"})");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  p->UserId = "caller";
  // Absent fields fall into two groups. "id_row", "id_col", "oldValue", "filter", the three
  // filters and "rows" are written with an empty, false or null value, while "id_serv", "id_org",
  // "id_menu", "siblings" and "confirm" are left out.
  EXPECT_EQ(*SaveParamJson(*p),
            std::string(R"({"id_obj":")") + kDoc +
                R"(","id_param":"501","id_row":"","id_col":"","value":5,"userId":"caller","oldValue":false,"filter":"",)"
                R"("customFilter":null,"columnFilter":null,"hardFilter":null,"rows":null})");
  p->OldValue = true;
  EXPECT_NE(SaveParamJson(*p)->find(R"("oldValue":true,)"), std::string::npos);
}

TEST(SaveParamRecord, EveryFieldWhenGiven) {
  // Keys inside "value" come back sorted at each level while array order stays, so {"z":1,"a":2}
  // becomes {"a":2,"z":1}. A "hardFilter" condition keeps its own fixed order, an empty
  // "columnFilter" stays {} rather than null, and "unknown" is dropped.
  auto p = DecodeSaveParam(R"({"id_obj":"d","id_serv":"s","id_org":"o","id_param":"1","id_row":"r","id_col":"c",
    "id_menu":"m","value":{"b":[1,{"z":1,"a":2}],"a":null},"userId":"u","oldValue":true,"siblings":{"x":1},"confirm":true,
    "filter":"f","customFilter":{"k":"v"},"columnFilter":{},"hardFilter":{"col":[{"condition":"contains","type":"text",
    "value":"x","colComparer":false}]},"rows":["r1","r2"],"unknown":1})");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(*SaveParamJson(*p),
            R"({"id_obj":"d","id_serv":"s","id_org":"o","id_param":"1","id_row":"r","id_col":"c","id_menu":"m",)"
            R"("value":{"a":null,"b":[1,{"a":2,"z":1}]},"userId":"u","oldValue":true,"siblings":{"x":1},"confirm":true,)"
            R"("filter":"f","customFilter":{"k":"v"},"columnFilter":{},"hardFilter":{"col":[{"condition":"contains",)"
            R"("type":"text","value":"x","colComparer":false}]},"rows":["r1","r2"]})");
}

TEST(SaveParamRecord, ABodyThatDoesNotBind) {
  // Types are not converted: a number for an id, a text for a flag or a list, and a number inside
  // "customFilter" each fail the whole body, as do an array, an empty text and cut-off JSON.
  for (const char* body : {"[1]", R"({"id_param":501})", R"({"confirm":"yes"})", R"({"rows":"r"})",
                           R"({"customFilter":{"k":1}})", "", "{"}) {
    EXPECT_FALSE(DecodeSaveParam(body).ok()) << body;
  }
  // No field is required: an empty object binds, and the missing value reads as null.
  auto empty = DecodeSaveParam("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Value.is_null());
}

// The menu a builder gives.
std::vector<MenuDoc> OneGroup() {
  // Only the fields set here show up in the expected menu JSON, so setting another one may change
  // the expected texts of both tests that use this group.
  MenuDoc g;
  g.Type = "state";
  g.Title = "Черновик";
  return {g};
}

struct Case {
  const char* result;
  OutcomeKind kind;
  const char* message;
  const char* answer;  // the result's JSON, "" for none
};

TEST(ResultProtocol, ControlKeysDecideTheAnswer) {
  const std::string d = kDoc;
  // The first key found in the order error, warning, info, success sets the kind and leaves the
  // object; later ones stay as data. Its presence decides, not its type: 5 gives the message "5",
  // true gives an empty message. Only a "refreshMenu" of true is swapped for "menu". A text that
  // is no JSON object counts as an empty one.
  const Case cases[] = {
      {R"({"error":"E","warning":"W"})", OutcomeKind::Error, "E", ""},
      {R"({"warning":"W","info":"I","x":1})", OutcomeKind::Warning, "W", R"({"info":"I","x":1})"},
      {R"({"info":"I","success":"S"})", OutcomeKind::Info, "I", R"({"success":"S"})"},
      {R"({"refreshMenu":true,"success":"S"})", OutcomeKind::Success, "S",
       R"({"menu":[{"title":"Черновик","type":"state"}]})"},
      {R"({"refreshMenu":false})", OutcomeKind::Default, "", R"({"refreshMenu":false})"},
      {R"({"refreshMenu":"yes","z":1,"a":0})", OutcomeKind::Default, "", R"({"a":0,"refreshMenu":"yes","z":1})"},
      {R"({"b":1,"a":{"d":1,"c":2}})", OutcomeKind::Default, "", R"({"a":{"c":2,"d":1},"b":1})"},
      {R"({"refreshMenu":true,"z":1,"a":[{"y":1,"x":2}]})", OutcomeKind::Default, "",
       R"({"a":[{"x":2,"y":1}],"menu":[{"title":"Черновик","type":"state"}],"z":1})"},
      {R"("x")", OutcomeKind::Default, "", "{}"},
      {"not json", OutcomeKind::Default, "", "{}"},
      {"null", OutcomeKind::Default, "", "{}"},
      {R"({"error":5})", OutcomeKind::Error, "5", ""},
      {R"({"error":-7})", OutcomeKind::Error, "-7", ""},
      {R"({"error":true})", OutcomeKind::Error, "", ""},
      {R"({"error":2.5})", OutcomeKind::Error, "2.5000000000000000", ""},
      {R"({"error":{"x":1}})", OutcomeKind::Error, "", ""},
      {R"({"warning":7,"a":1})", OutcomeKind::Warning, "7", R"({"a":1})"},
      {R"({"success":true})", OutcomeKind::Success, "", "{}"},
  };
  const ResultPolicy policy{.notices = true, .menu = [] { return std::optional(OneGroup()); }};
  for (const auto& k : cases) {
    auto o = ReadResult(k.result, d, policy);
    EXPECT_EQ(o.kind, k.kind) << k.result;
    EXPECT_EQ(o.message, k.message) << k.result;
    // An empty expectation means no result at all, which differs from "{}", a result whose object
    // is empty.
    if (*k.answer) {
      ASSERT_TRUE(o.result) << k.result;
      // The result is wrapped under the id passed to ReadResult.
      EXPECT_EQ(*global::ToJson(*o.result), "{\"" + d + "\":" + k.answer + "}") << k.result;
    } else {
      EXPECT_FALSE(o.result) << k.result;
    }
  }
}

TEST(ResultProtocol, WithoutAMenuOrNotices) {
  // A menu that cannot be built leaves it out; the flag is still taken away.
  const ResultPolicy failing{.notices = true, .menu = [] { return std::optional<std::vector<MenuDoc>>(); }};
  auto o = ReadResult(R"({"refreshMenu":true,"success":"S"})", "d", failing);
  EXPECT_EQ(o.kind, OutcomeKind::Success);
  EXPECT_EQ(*global::ToJson(*o.result), R"({"d":{}})");
  // Without a builder "refreshMenu" is not read; without notices they go inside the object.
  o = ReadResult(R"({"refreshMenu":true,"warning":"W","success":"S"})", "d", {.notices = false, .menu = {}});
  EXPECT_EQ(o.kind, OutcomeKind::Default);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(*global::ToJson(*o.result), R"({"d":{"refreshMenu":true,"success":"S","warning":"W"}})");
  // Switching notices off does not silence "error".
  o = ReadResult(R"({"error":"E"})", "d", {.notices = false, .menu = {}});
  EXPECT_EQ(o.kind, OutcomeKind::Error);
  EXPECT_EQ(o.message, "E");
}

TEST(ResultProtocol, PoliciesThatHonourFewerKeys) {
  const MenuBuilder menu = [] { return std::optional(OneGroup()); };
  const std::string m = R"("menu":[{"title":"Черновик","type":"state"}])";
  // Without "info" and "success" among the notices they stay in the object; with the notices
  // first, the one found ends the reading, its key kept and "refreshMenu" left unread.
  const ResultPolicy noInfo{.notices = true, .menu = menu, .info = false};
  // C++20 wants designators in the order the members are declared, so "success" has to stand
  // before "notices" here.
  const ResultPolicy deleting{.success = false, .noticeFirst = true, .notices = true, .menu = menu, .info = false};
  struct PolicyCase {
    // Rows point at the policies above, which must outlive the table.
    const ResultPolicy* policy;
    const char* result;
    OutcomeKind kind;
    const char* message;
    std::string answer;
  };
  // In the fourth row neither "success" nor "info" is a notice, so reading goes on to
  // "refreshMenu" and the kind stays Default. In the third, "warning" ends it first, so the flag
  // remains true and no menu is built in.
  const PolicyCase cases[] = {
      {&noInfo, R"({"info":"I","success":"S"})", OutcomeKind::Success, "S", R"({"info":"I"})"},
      {&noInfo, R"({"info":"I","refreshMenu":true})", OutcomeKind::Default, "", R"({"info":"I",)" + m + "}"},
      {&deleting, R"({"warning":"W","refreshMenu":true,"x":1})", OutcomeKind::Warning, "W",
       R"({"refreshMenu":true,"warning":"W","x":1})"},
      {&deleting, R"({"refreshMenu":true,"success":"S","info":"I"})", OutcomeKind::Default, "",
       R"({"info":"I",)" + m + R"(,"success":"S"})"},
      {&deleting, R"({"error":"E","warning":"W"})", OutcomeKind::Error, "E", ""},
  };
  for (const auto& k : cases) {
    auto o = ReadResult(k.result, "d", *k.policy);
    EXPECT_EQ(o.kind, k.kind) << k.result;
    EXPECT_EQ(o.message, k.message) << k.result;
    if (k.answer.empty()) {
      EXPECT_FALSE(o.result) << k.result;
    } else {
      ASSERT_TRUE(o.result) << k.result;
      EXPECT_EQ(*global::ToJson(*o.result), R"({"d":)" + k.answer + "}") << k.result;
    }
  }
}

}  // namespace
}  // namespace tarvik::common
