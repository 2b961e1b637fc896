// The records of stored hard filters and presets: absent filters against empty ones, the
// answer's omit rules, strict ids and the UUID forms of a preset's path.

#include <gtest/gtest.h>

#include "internal/server/api/v3/registry/registry.h"
#include "internal/server/models/hard_filters.h"

namespace tarvik::models {
namespace {

TEST(HardFilterRecords, AnAbsentFilterIsNoEmptyOne) {
  // A missing member and an explicit null both read as no filter, while {} is a filter without
  // conditions. The check accepts the last and refuses the first two, so losing that difference
  // would let a preset without a filter through.
  for (const auto& [body, present] : std::vector<std::pair<std::string, bool>>{
           {R"({"name":"n"})", false}, {R"({"name":"n","hardFilter":null})", false}, {R"({"name":"n","hardFilter":{}})", true}}) {
    auto p = global::DecodeRecordStrict<CreatePresetPayload>(body);
    ASSERT_TRUE(p) << body;
    EXPECT_EQ(p->HardFilter.has_value(), present) << body;
    EXPECT_EQ(static_cast<bool>(CheckPreset(CreatePresetPayload::kTypeName, p->Name, p->HardFilter)), present) << body;
  }
  // Both faults are reported together, the empty name and the absent filter, instead of stopping
  // at the first.
  EXPECT_EQ(CheckPreset("UpdatePresetPayload", "", std::nullopt).error().Members().size(), 2u);
}

TEST(HardFilterRecords, APresetLeavesOutWhatItHasNot) {
  HardFilterPreset p;
  p.ID = "00000000-0000-4000-8000-000000000001";
  // Owner and parent are filled in to show that they never reach the answer.
  p.OwnerID = "x";
  p.ParentID = "y";
  // An absent filter is still written, as null, whereas an empty name and flags that are false are
  // left out.
  EXPECT_EQ(*global::RecordToJson(p), R"({"id":"00000000-0000-4000-8000-000000000001","hardFilter":null})");
  p.Name = "n";
  p.HardFilter = HardFilter{{"A", {common::HardFilterItem{"equal", "text", "1", false}}}};
  p.Default = p.Shared = true;
  EXPECT_EQ(*global::RecordToJson(p), R"({"id":"00000000-0000-4000-8000-000000000001","name":"n","hardFilter":)"
                                       R"({"A":[{"condition":"equal","type":"text","value":"1","colComparer":false}]},)"
                                       R"("default":true,"shared":true})");
}

// Either sign is accepted. The last value is 2^63, one more than a signed 64-bit number can hold;
// it is well formed, so it gets the range message and not the syntax one.
TEST(HardFilterRecords, IdsAreSignedDecimalsWithin64Bits) {
  EXPECT_EQ(*ParseId("-42"), -42);
  EXPECT_EQ(*ParseId("+7"), 7);
  EXPECT_EQ(ParseId("1.5").error().Message(), R"(strconv.ParseInt: parsing "1.5": invalid syntax)");
  EXPECT_EQ(ParseId("").error().Message(), R"(strconv.ParseInt: parsing "": invalid syntax)");
  EXPECT_EQ(ParseId("9223372036854775808").error().Message(),
            R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)");
}

// Upper case, braces, the urn prefix and the form without hyphens all come out as the same
// lower-case text, so ids can be compared as plain strings afterwards.
TEST(HardFilterRecords, PresetIdsInEveryFormReadCanonical) {
  const std::string want = "5e7f0000-0000-4000-8000-0000000000ab";
  for (const char* s : {"5e7f0000-0000-4000-8000-0000000000ab", "5E7F0000-0000-4000-8000-0000000000AB",
                        "{5e7f0000-0000-4000-8000-0000000000ab}", "urn:uuid:5e7f0000-0000-4000-8000-0000000000ab",
                        "5e7f00000000400080000000000000ab"}) {
    auto id = api::v3::registry::ParseUuid(s);
    ASSERT_TRUE(id) << s;
    EXPECT_EQ(*id, want) << s;
  }
  // A wrong length has its own message. The next two ids have the right length and fail on the
  // format: one ends in "g", the other has an "x" where the first hyphen belongs.
  EXPECT_EQ(api::v3::registry::ParseUuid("x").error().Message(), "invalid UUID length: 1");
  EXPECT_EQ(api::v3::registry::ParseUuid("5e7f0000-0000-4000-8000-0000000000ag").error().Message(), "invalid UUID format");
  EXPECT_EQ(api::v3::registry::ParseUuid("5e7f0000x0000-4000-8000-0000000000ab").error().Message(), "invalid UUID format");
}

}  // namespace
}  // namespace tarvik::models
