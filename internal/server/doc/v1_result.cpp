/*
 * Gives two kinds of row storage one reading interface: a connection's result, read cell by cell
 * through a reference, and rows held in memory, which the object owns. Both number rows and
 * columns from 0 and answer a missing column with a NULL cell. The two ResultOf overloads choose
 * between them, and the cell functions turn what is read into text or JSON.
 */
#include "internal/server/doc/v1_result.h"

#include <algorithm>

#include "internal/server/dbpg/render.h"

namespace tarvik::doc {
namespace {

class ConnResult final : public V1Result {
public:
  ConnResult(const dbpg::Conn& c, size_t hiddenTail) : c_(c) {
    // The min keeps the unsigned subtraction from wrapping: 5 columns with a hidden tail of 7 show
    // 0 names.
    const size_t shown = c.Columns.size() - std::min(hiddenTail, c.Columns.size());
    names_.reserve(shown);
    for (size_t i = 0; i < shown; ++i) names_.push_back(c.Columns[i].name);
  }
  const std::vector<std::string>& Names() const override { return names_; }
  size_t Count() const override { return size_t(c_.Count); }
  dbpg::Cell At(size_t row, size_t col) const override {
    // Vl is called with numbers from 1, so both positions move up by one.
    auto v = c_.Vl(int(row) + 1, int(col) + 1);
    return v ? std::move(*v) : dbpg::Cell{};
  }

private:
  const dbpg::Conn& c_;
  std::vector<std::string> names_;
};

class HeldResult final : public V1Result {
public:
  HeldResult(std::vector<std::string> names, std::vector<dbpg::Row> rows)
      : names_(std::move(names)), rows_(std::move(rows)) {}
  const std::vector<std::string>& Names() const override { return names_; }
  size_t Count() const override { return rows_.size(); }
  dbpg::Cell At(size_t row, size_t col) const override {
    // A row number past the end throws from at(), while a row shorter than the column number reads
    // as NULL.
    const auto& cells = rows_.at(row).Vl;
    return col < cells.size() ? cells[col] : dbpg::Cell{};
  }

private:
  std::vector<std::string> names_;
  std::vector<dbpg::Row> rows_;
};

}  // namespace

std::string CellText(const dbpg::Cell& c) {
  std::string out;
  dbpg::AppendCellText(out, c);
  return out;
}

boost::json::value CellJson(const dbpg::Cell& c, boost::json::storage_ptr sp) {
  namespace json = boost::json;
  // A float is widened to double, and a kind without a branch of its own goes through CellText.
  return std::visit(
      [&](const auto& v) -> json::value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return json::value(nullptr, sp);
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
          return json::value(v, sp);
        else if constexpr (std::is_same_v<T, float>)
          return json::value(double(v), sp);
        else if constexpr (std::is_same_v<T, std::string>)
          return json::value(json::string_view(v), sp);
        else
          return json::value(json::string_view(CellText(c)), sp);
      },
      c.v);
}

std::unique_ptr<V1Result> ResultOf(const dbpg::Conn& conn, size_t hiddenTail) {
  return std::make_unique<ConnResult>(conn, hiddenTail);
}

std::unique_ptr<V1Result> ResultOf(std::vector<std::string> names, std::vector<dbpg::Row> rows) {
  return std::make_unique<HeldResult>(std::move(names), std::move(rows));
}

}  // namespace tarvik::doc
