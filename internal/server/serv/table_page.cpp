// The totals and the page of a service table's answer. Row-span groups come as result columns
// "rowspan_<key>" (the row's place in its group, 1 on the first) and "rowspan_count_<key>" (the
// group's size); a "lev" column gives each row its level, level 1 rows being the groups counted.
// The page is walked by the first field's span marker (common::PageWalk), and only the page's
// rows are converted, each on an arena of its own.

#include <boost/json/monotonic_resource.hpp>
#include <map>

#include "internal/server/common/page_window.h"
#include "internal/server/serv/table_answer.h"

namespace tarvik::serv {
namespace {

namespace json = boost::json;

constexpr std::string_view kMarker = "rowspan_";
constexpr std::string_view kCount = "rowspan_count_";

// The name with prefix and the digits after it replaced by those digits; the name as it is
// when the prefix is absent or no digit follows it.
std::string WithoutPrefix(const std::string& name, std::string_view prefix) {
  const auto at = name.find(prefix);
  if (at == std::string::npos) return name;
  const size_t digits = at + prefix.size();
  size_t end = digits;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == digits) return name;
  return name.substr(0, at) + name.substr(digits);
}

struct SpanMaps {
  std::map<std::string, size_t> markers, counts, byName;
  std::optional<size_t> level;

  explicit SpanMaps(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      const auto& n = names[i];
      byName.emplace(n, i);
      if (n == "lev") level = i;
      if (n.find(kMarker) != std::string::npos) markers.emplace(WithoutPrefix(n, kMarker), i);
      if (n.find(kCount) != std::string::npos) counts.emplace(WithoutPrefix(n, kCount), i);
    }
  }
  std::optional<size_t> Named(const std::string& n) const {
    auto it = byName.find(n);
    return it == byName.end() ? std::nullopt : std::optional<size_t>(it->second);
  }
};

// Totals of a table with levels: the level 1 rows are its groups; a level 1 row counts as a
// row only when it opens its group of the count column, rows deeper than 1 never.
void CountGroups(const doc::V1Result& r, const SpanMaps& m, size_t columns, common::Table& t) {
  const auto& names = r.Names();
  const size_t count = r.Count();
  std::optional<size_t> countCol;
  bool chosen = false;
  int64_t groups = 0, uncounted = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t lev = CellInt(r.At(i, *m.level));
    if (lev == 1) {
      ++groups;
      if (!chosen) {
        chosen = true;
        for (size_t k = 1; k < std::min(columns, names.size()); ++k) {
          const auto marker = m.Named(std::string(kMarker) + names[k]);
          if (!marker || CellInt(r.At(i, *marker)) != 1) continue;
          countCol = m.Named(std::string(kCount) + names[k]);
          break;
        }
      }
      if (!countCol || CellInt(r.At(i, *countCol)) != 1) ++uncounted;
    } else if (lev != 0) {
      ++uncounted;
    }
  }
  t.TotalRows = int64_t(count) - uncounted;
  t.TotalGroups = groups;
}

}  // namespace

global::Status FillRows(const AnswerInput& in, const std::vector<AnswerColumn>& columns, bool all, common::Table& t,
                        AnswerLookups& db) {
  const auto& r = in.result;
  const size_t count = r.Count();
  common::StartPage(t, count);
  if (count == 0) return {};
  const auto& names = r.Names();
  const SpanMaps m(names);
  t.TotalGroups = 0;
  if (m.level) CountGroups(r, m, columns.size(), t);

  std::optional<size_t> edge;
  if (!t.Fields.empty()) edge = m.Named(std::string(kMarker) + t.Fields.front().IdPrmt);

  // What every row reads of each column, worked out once.
  struct Plan {
    bool skip = false;
    std::optional<size_t> marker, count;
    const common::ConfigParam* config = nullptr;
    std::string key;
  };
  const size_t n = std::min(columns.size(), names.size());
  std::vector<Plan> plan(n);
  for (size_t p = 0; p < n; ++p) {
    plan[p].skip = names[p].find(kMarker) != std::string::npos;
    plan[p].config = ColumnConfig(in.q, columns[p].caption);
    if (plan[p].config) plan[p].key = ColumnKey(in.q, columns[p].caption, *plan[p].config);
    if (auto it = m.markers.find(names[p]); it != m.markers.end()) {
      plan[p].marker = it->second;
      if (auto c = m.counts.find(names[p]); c != m.counts.end()) plan[p].count = c->second;
    }
  }

  common::PageWalk walk(t, all, edge.has_value());
  for (size_t row = 0; row < count; ++row) {
    const auto step = walk.Next(int64_t(row), edge ? CellInt(r.At(row, *edge)) : 0);
    if (step == common::PageWalk::Step::Stop) break;
    if (step == common::PageWalk::Step::Pass) continue;
    unsigned char buffer[16384];
    json::monotonic_resource arena(buffer, sizeof buffer);
    json::storage_ptr sp(&arena);
    json::object out(n, sp);
    const std::string rowId = doc::CellText(r.At(row, 0));
    for (size_t p = 0; p < n; ++p) {
      if (plan[p].skip) continue;
      int64_t span = 0;
      if (plan[p].marker) {
        if (CellInt(r.At(row, *plan[p].marker)) != 1) continue;
        if (plan[p].count) span = CellInt(r.At(row, *plan[p].count));
      }
      CellInput cell{row, p, &columns[p], &columns, m.level, span, &plan[p].config, &plan[p].key, &rowId};
      out.insert_or_assign(columns[p].key, ConvertCell(in, cell, db, sp));
    }
    if (auto st = t.Rows.Add(out); !st) return st;
  }
  return {};
}

}  // namespace tarvik::serv
