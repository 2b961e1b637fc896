// What the kiosk works out without a database: the organisation in a tile's action.
#include <gtest/gtest.h>

#include "internal/server/services/kiosk/kiosk.h"

namespace tarvik::services::kiosk {
namespace {

TEST(ReplaceIdGrown, OnlyTheWholePlaceholderIsReplaced) {
  struct Case {
    const char* action;
    const char* want;
  } cases[] = {
      {"/s/:idGrown/x", "/s/O-1/x"},
      {"/s?org=:idGrown run", "/s?org=O-1 run"},
      {"/s?org=:idGrown", "/s?org=O-1"},
      {"/s?org=:idGrownX", "/s?org=:idGrownX"},
      {"/s?org=:idGrown_a", "/s?org=:idGrown_a"},
      {"/s?org=:idGrown1", "/s?org=:idGrown1"},
      {":idGrown&:idGrown.", "O-1&O-1."},
      {"/s?org=:idGrow", "/s?org=:idGrow"},
      {"/plain", "/plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceIdGrown(c.action, "O-1"), c.want) << c.action;
}

}  // namespace
}  // namespace tarvik::services::kiosk
