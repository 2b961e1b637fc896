// The server's share of a mass change over a whole v1 table, without a database (lookups
// answered from memory): converting every row of a 10-column result into the table's rows, the
// choice of the rows whose cell may be changed, and writing the JSON the database receives.
// peak_rss_MB is the process's peak so far: run one size per process for its own figure.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/doc/mass_change_rows.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_rows.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::Column;

constexpr int kCells = 10;

// Every cell editable and checked, nothing recorded.
class QuietLookups : public tarvik::testing::FakeV1Lookups {
public:
  global::Result<bool> Edit(const dbpg::SqlContext&) override { return {true, std::nullopt}; }
  bool Right(CellRight right, const dbpg::SqlContext&) override {
    return right != CellRight::LineThrough && right != CellRight::Background;
  }
};

std::vector<dbpg::Row> ResultRows(int n) {
  std::vector<dbpg::Row> rows(n);
  for (int i = 0; i < n; ++i) {
    rows[i].Vl.reserve(kCells + 1);
    rows[i].Vl.emplace_back(R"({"value":")" + std::to_string(1000000 + i) + R"("})");
    for (int j = 0; j < kCells; ++j)
      rows[i].Vl.emplace_back(R"({"value":"Строка )" + std::to_string(i) + " колонка " + std::to_string(j) + R"("})");
  }
  return rows;
}

double PeakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void BM_MassChange(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<ColumnRow> columns{Column("20000100", "Таблица", "", 0, "{}", "0")};
  std::vector<std::string> names{"id"};
  for (int j = 0; j < kCells; ++j) {
    names.push_back("Колонка " + std::to_string(j));
    columns.push_back(Column(std::to_string(6000 + j), names.back(), "discription", common::kTypeText));
  }
  QuietLookups db;
  auto built = tarvik::testing::BuildStatement(columns, db);
  auto result = ResultOf(names, ResultRows(n));
  MassChange change;
  change.IdObj = "6b3a6d4e-0000-4000-8000-0000000000d1";
  change.IdPrmt = "20000100";
  change.IdCol = "6003";
  change.Value = "новое значение";
  size_t bytes = 0, ids = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    common::Table t = built.table;
    const V1Fields fields = BuildFields(*result, built.build, t, db);
    StartPage(t, result->Count());
    if (auto st = ConvertRows(*result, fields, built.build, true, t, db); !st) state.SkipWithError("convert");
    change.IdRow = ChosenRows(t, change);
    ids = change.IdRow.size();
    auto json = global::RecordToJson(change);
    if (!json) state.SkipWithError("json");
    bytes = json->size();
    benchmark::DoNotOptimize(json);
  }
  if (ids != size_t(n)) state.SkipWithError("not every row chosen");
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["json_bytes"] = double(bytes);
  state.counters["peak_rss_MB"] = PeakRssMB();
}

BENCHMARK(BM_MassChange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::doc
