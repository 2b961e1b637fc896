#pragma once
// The page of a console result, cut while the rows arrive: only the requested page and the
// latest chunk of perPage rows are held (at most 2 x perPage rows), and at the end the page is
// the requested one, or the last one when the request lies beyond the end. Row slots of
// finished chunks are reused, so a long result costs no allocation per row.

#include <cstdint>
#include <vector>

namespace tarvik::api::adm {

template <class Row>
class PageKeeper {
public:
  // perPage 0 keeps every row and leaves the page as asked; a page below 1 is page 1.
  PageKeeper(int64_t currentPage, int64_t perPage)
      : page_(perPage > 0 && currentPage < 1 ? 1 : currentPage), perPage_(perPage) {}

  // The slot of the next row, for the caller to fill (it may hold an earlier row's content).
  Row& Next() {
    if (perPage_ > 0 && count_ > 0 && count_ % perPage_ == 0) {
      // A chunk is complete; it is the requested page when that page ends here.
      if (count_ / perPage_ == page_) {
        requested_ = std::move(chunk_);
        chunk_.clear();
      }
      used_ = 0;
    }
    ++count_;
    if (used_ == chunk_.size()) chunk_.emplace_back();
    return chunk_[used_++];
  }

  struct Page {
    std::vector<Row> rows;
    int64_t currentPage = 0;  // 0 for an empty result when paging
    int64_t totalRows = 0;
  };
  Page Finish() && {
    Page p;
    p.totalRows = count_;
    chunk_.resize(used_);
    if (perPage_ == 0) {
      p.rows = std::move(chunk_);
      p.currentPage = page_;
    } else if (static_cast<__int128>(page_) * perPage_ >= count_) {
      // The requested page reaches the end, or lies beyond it: the last page, which is the chunk.
      p.currentPage = count_ / perPage_ + (count_ % perPage_ != 0);
      p.rows = std::move(chunk_);
    } else {
      p.currentPage = page_;
      p.rows = std::move(requested_);
    }
    return p;
  }

private:
  int64_t page_;
  int64_t perPage_;
  int64_t count_ = 0;
  size_t used_ = 0;
  std::vector<Row> chunk_;
  std::vector<Row> requested_;
};

}  // namespace tarvik::api::adm
