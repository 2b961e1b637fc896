/*
 * Works out which rows form a table's page and walks the result row by row to pick them, shifting
 * the window so that row-span groups stay whole.
 */
#include "internal/server/common/page_window.h"

namespace tarvik::common {
namespace {

int64_t Saturate(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

}  // namespace

PageWindow WindowOf(const Table& t) {
  // The product of two 64-bit values fits in 128 bits. Page 2 with 10 rows a page gives 10 to 20.
  const __int128 page = t.CurrentPage, per = t.PerPage;
  return {Saturate((page - 1) * per), Saturate(page * per)};
}

void StartPage(Table& t, size_t rows) {
  t.TotalRows = int64_t(rows);
  if (t.CurrentPage != 1 && WindowOf(t).start >= t.TotalRows) t.CurrentPage = 1;
  t.Rows.Clear();
}

PageWalk::PageWalk(const Table& t, bool all, bool marked) : w_(WindowOf(t)), all_(all), marked_(marked) {}

PageWalk::Step PageWalk::Next(int64_t i, int64_t m) {
  if (marked_ && !emitting_ && w_.start <= i && i < w_.end && m != 1) {
    ++skipped_;
    ++shift_;
  }
  if (marked_ && emitting_ && i >= Saturate(__int128(w_.end) + skipped_) && m != 1) ++shift_;
  // With window 10 to 20, an unmarked row 10 is passed and the window becomes 11 to 21; if row 21
  // continues the last group, the end moves to 22 and it is taken too.
  const bool inWindow = Saturate(__int128(w_.start) + shift_) <= i && i < Saturate(__int128(w_.end) + shift_) &&
                        (m == 1 || !marked_ || emitting_);
  if (all_ || inWindow) {
    emitting_ = true;
    return Step::Take;
  }
  return emitting_ ? Step::Stop : Step::Pass;
}

}  // namespace tarvik::common
