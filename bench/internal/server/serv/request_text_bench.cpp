// The layers of a wide service table: 200 columns (every tenth summed, levels from the table's
// list), a search, five column filters and five hard filters, built without the database.

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include "internal/server/serv/request_text.h"

namespace {

using namespace tarvik;

std::vector<common::TypeASP> WideColumns() {
  std::vector<common::TypeASP> columns;
  for (int i = 1; i <= 200; ++i) {
    common::TypeASP c;
    c.Id = 1000 + i;
    c.IdPrmt = std::to_string(c.Id);
    c.Name = "Колонка " + std::to_string(i);
    c.Type = i % 10 == 0 ? "numeric" : "text";
    c.SumColumn = i % 10 == 0;
    c.Dostup["visible"] = true;
    columns.push_back(std::move(c));
  }
  return columns;
}

void BuildWideTable(benchmark::State& state) {
  const auto columns = WideColumns();
  serv::ServiceTableConfig config;
  config.tableLevelFilter = boost::json::parse(R"([{"1": "d.grp", "2": "d.top"}])").as_array();
  for (auto _ : state) {
    common::Table table;
    table.Filter = "станок*";
    table.CustomFilter.emplace();
    for (int i = 1; i <= 5; ++i) table.CustomFilter->emplace("Колонка " + std::to_string(i * 10), ">" + std::to_string(i));
    for (int i = 1; i <= 5; ++i)
      table.HardFilter["Колонка " + std::to_string(i)] = {{"contains", "text", "a'b", false}, {"empty", "text", "", false}};
    auto rt = serv::BuildRequestText(columns, table, config);
    benchmark::DoNotOptimize(rt);
  }
}
BENCHMARK(BuildWideTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
