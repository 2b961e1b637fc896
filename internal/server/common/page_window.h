#pragma once
// The page of a table's rows, for the engines that hold every row of their result: the totals
// and page reset before the rows are chosen, and the walk that picks the page's rows. With a
// first-column marker (1 on the first row of a row-span group) a page never starts inside a
// group and never cuts one at its end: a row continuing a group begun on an earlier page is
// passed over and moves the window on by one row; a group begun on the page is completed past
// the page's end. Window bounds are worked out in 128 bits and saturated, whatever the client
// sent as page and page size.

#include <cstddef>
#include <cstdint>

#include "internal/server/common/table.h"

namespace tarvik::common {

// Rows start to end - 1 of the table's page.
struct PageWindow {
  int64_t start = 0;
  int64_t end = 0;
};

PageWindow WindowOf(const Table& t);

// TotalRows = rows, a page past the end becomes 1, the rows are emptied.
void StartPage(Table& t, size_t rows);

class PageWalk {
public:
  enum class Step { Pass, Take, Stop };

  // marked: the rows have a first-column marker; all: every row is taken.
  PageWalk(const Table& t, bool all, bool marked);

  // Row i (from 0, in result order) with its marker (anything when not marked): take it, pass
  // over it, or stop (the page is complete).
  Step Next(int64_t i, int64_t marker);

private:
  PageWindow w_;
  bool all_;
  bool marked_;
  bool emitting_ = false;
  int64_t skipped_ = 0;
  int64_t shift_ = 0;
};

}  // namespace tarvik::common
