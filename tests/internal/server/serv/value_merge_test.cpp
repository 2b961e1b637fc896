// The names a multi-object merge writes into its statement: only plain names reach the SQL.

#include <gtest/gtest.h>

#include "internal/server/serv/value_merge.h"

namespace tarvik::serv {
namespace {

// Each part is quoted on its own, so public.x gives two identifiers and not one containing a dot.
// An empty part on either side, a second dot, an upper-case letter or other punctuation gives no
// name at all.
TEST(ValueMerge, ASaveTableIsAPlainNameWithAtMostOneSchema) {
  struct Case {
    const char* name;
    std::optional<std::string> quoted;
  };
  const Case cases[] = {
      {"picks", "\"picks\""},
      {"public.test_service_picks", "\"public\".\"test_service_picks\""},
      {"a.b.c", std::nullopt},
      {"x;drop", std::nullopt},
      {"public.", std::nullopt},
      {".picks", std::nullopt},
      {"Picks", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(TableIdentifier(k.name), k.quoted) << k.name;
}

// The save kind matters as well as the type: a JSON list is merged for a cell but not for a
// header.
TEST(ValueMerge, TheTypesEachSaveMerges) {
  EXPECT_TRUE(MergedType(SaveKind::Header, kObjectList));
  EXPECT_TRUE(MergedType(SaveKind::Header, kRowList));
  EXPECT_FALSE(MergedType(SaveKind::Header, kJsonList));
  EXPECT_TRUE(MergedType(SaveKind::Cell, kJsonList));
  EXPECT_FALSE(MergedType(SaveKind::Cell, 14976));
}

}  // namespace
}  // namespace tarvik::serv
