/*
 * Checks which rows PageWalk takes for a page and how StartPage prepares a table before the walk.
 * The walk sees the rows in order and answers for each one whether to take it, pass over it or
 * stop.
 */
#include "internal/server/common/page_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvik::common {
namespace {

// The rows (from 1) that the walk takes for a page over rows with the given markers (none: no
// marker column).
std::vector<int> Page(int64_t page, int64_t per, const std::vector<int64_t>& markers, size_t rows, bool all = false) {
  Table t;
  t.CurrentPage = page;
  t.PerPage = per;
  PageWalk walk(t, all, !markers.empty());
  std::vector<int> out;
  for (size_t i = 0; i < rows; ++i) {
    // The walk counts rows from 0, while the collected numbers start at 1.
    const auto step = walk.Next(int64_t(i), markers.empty() ? 0 : markers[i]);
    if (step == PageWalk::Step::Stop) break;
    if (step == PageWalk::Step::Take) out.push_back(int(i) + 1);
  }
  return out;
}

TEST(PageWalk, PagesNeverStartInsideOrCutASpanGroup) {
  // A marker of 2 continues the group of the row above. With b and three rows a page, page 1 runs
  // on through rows 4 and 5 to finish the group begun in row 3, and page 2 starts at row 6.
  const std::vector<int64_t> a = {1, 2, 1, 1, 2, 2, 1}, b = {1, 1, 1, 2, 2, 1};
  struct Case {
    int64_t page, per;
    std::vector<int64_t> markers;
    size_t rows;
    bool all;
    std::vector<int> want;
  } cases[] = {
      {1, 3, a, 7, false, {1, 2, 3}},
      {2, 3, a, 7, false, {4, 5, 6}},
      {3, 3, a, 7, false, {7}},
      {1, 3, b, 6, false, {1, 2, 3, 4, 5}},
      {2, 3, b, 6, false, {6}},
      {2, 10, {}, 15, false, {11, 12, 13, 14, 15}},
      {1, 2, {}, 5, false, {1, 2}},
      {0, 10, {}, 15, false, {}},
      {0, 10, {}, 4, true, {1, 2, 3, 4}},
      {5, 1, a, 7, true, {1, 2, 3, 4, 5, 6, 7}},
      // Page bounds past 64 bits saturate instead of wrapping.
      {INT64_MAX, INT64_MAX, {}, 3, false, {}},
      {INT64_MIN, INT64_MAX, {}, 3, false, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Page(c.page, c.per, c.markers, c.rows, c.all), c.want) << c.page << "/" << c.per;
}

TEST(PageWalk, StartPageResetsAPagePastTheEnd) {
  struct Case {
    int64_t page, per;
    size_t rows;
    int64_t wantPage;
  } cases[] = {{3, 10, 15, 1}, {2, 10, 15, 2}, {0, 10, 15, 0}, {1, 10, 0, 1}, {INT64_MAX, INT64_MAX, 2, 1}};
  for (const auto& c : cases) {
    Table t;
    t.CurrentPage = c.page;
    t.PerPage = c.per;
    // Page 3 of ten rows would begin after row 20, past the 15 there are, so it falls back to 1;
    // page 2 begins at row 11 and stays.
    StartPage(t, c.rows);
    EXPECT_EQ(t.CurrentPage, c.wantPage) << c.page;
    EXPECT_EQ(t.TotalRows, int64_t(c.rows));
    EXPECT_TRUE(t.Rows.empty());
  }
}

}  // namespace
}  // namespace tarvik::common
