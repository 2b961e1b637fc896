// The server's share of a service mass change over a whole table, without a database: reading
// every reloaded row of a 10-column table back, choosing it and building its siblings, and
// writing the JSON of its own save (one statement a row). The table is filled as the engines
// fill it (TableRows::Add), outside the timing.

#include <benchmark/benchmark.h>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/serv/mass_change.h"

namespace tarvik::serv {
namespace {

constexpr int kCells = 10;

common::Table Reloaded(int n) {
  common::Table t;
  for (int j = 0; j < kCells; ++j) {
    common::TableField f;
    f.Key = "c" + std::to_string(j + 1);
    f.IdPrmt = std::to_string(6000 + j);
    t.Fields.push_back(f);
  }
  for (int i = 0; i < n; ++i) {
    common::TableRow row;
    row["id"] = boost::json::object{{"value", std::to_string(1000000 + i)}};
    for (int j = 0; j < kCells; ++j)
      row["c" + std::to_string(j + 1)] =
          boost::json::object{{"value", "Строка " + std::to_string(i) + " колонка " + std::to_string(j)},
                              {"value_id", j % 2 ? std::to_string(i * kCells + j) : std::string()},
                              {"readonly", false}};
    if (auto st = t.Rows.Add(row); !st) std::abort();
  }
  return t;
}

void BM_ServiceMassChange(benchmark::State& state) {
  const int n = int(state.range(0));
  const common::Table table = Reloaded(n);
  MassChange_V2 change;
  change.IdObj = "510";
  change.IdParam = "5120";
  change.IdCol = "6003";
  change.Value = "новое значение";
  change.UserId = "6b3a6d4e-0000-4000-8000-0000000000d1";
  size_t statements = 0, bytes = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    statements = bytes = 0;
    const auto columns = MassChangeColumns::Of(table.Fields, change.IdCol);
    for (size_t i = 0; i < table.Rows.size(); ++i) {
      auto saved = RowToSave(table.Rows.Row(i), columns);
      if (!saved) continue;
      change.IdRow.assign(1, std::move(*saved));
      auto json = global::RecordToJson(change);
      if (!json) state.SkipWithError("json");
      bytes += json->size();
      ++statements;
      benchmark::DoNotOptimize(json);
    }
  }
  if (statements != size_t(n)) state.SkipWithError("not every row saved");
  state.counters["statements"] = double(statements);
  state.counters["json_bytes"] = double(bytes);
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ServiceMassChange)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::serv
