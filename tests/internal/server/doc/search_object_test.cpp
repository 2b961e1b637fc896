// The search text and the paging the object search adds to its named text.

#include <gtest/gtest.h>

#include <limits>

#include "internal/server/doc/search_object.h"

namespace tarvik::doc {
namespace {

// Compares the exact texts that two builders return for the object search: SearchPattern, which
// trims and escapes the typed words, and SearchPaging, which turns a page number and page size
// into a limit and offset.
TEST(SearchPattern, TrimsWhiteSpaceThenMarksWildcardsAndQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {" ab*c ", "ab%c"},      {"  ", ""},          {"O'Brien", "O''Brien"},
      {"\u00a0дог*р\u3000", "дог%р"}, {"\t a b \n", "a b"}, {"**", "%%"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SearchPattern(in), want) << in;
}

// The offset is (page - 1) * perPage, so page 3 of 10 starts at 20. Pages below 1 count as page 1,
// and a product outside int64 stays at the nearest limit.
TEST(SearchPaging, OnALineOfItsOwnAndHeldAtTheLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t page, perPage;
    std::string want;
  } cases[] = {
      {3, 10, "\n limit 10 offset 20"},
      {0, 10, "\n limit 10 offset 0"},
      {-2, 10, "\n limit 10 offset 0"},
      {1, -1, "\n limit -1 offset 0"},
      {int64_t(1) << 62, 5, "\n limit 5 offset " + std::to_string(kMax)},
      {kMax, -5, "\n limit -5 offset " + std::to_string(kMin)},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchPaging(c.page, c.perPage), c.want) << c.page << " " << c.perPage;
}

}  // namespace
}  // namespace tarvik::doc
