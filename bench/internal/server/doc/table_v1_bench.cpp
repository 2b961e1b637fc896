// Engine v1's statement for a wide table, built without a server (lookups answered from memory):
// the column loop, the order and the assembly with a search, column filters and a hard filter,
// plain and grouped as a pseudo tree.

#include <benchmark/benchmark.h>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/common/type_codes.h"
#include "tests/internal/server/doc/v1_fake_lookups.h"

namespace tarvik::doc {
namespace {

using tarvik::testing::Column;

// 200 columns: 120 text columns (20 of them with two faces), 60 summed numbers, 20 plain numbers.
std::vector<ColumnRow> WideTable(const std::string& tableConfig) {
  std::vector<ColumnRow> rows{Column("20000100", "Таблица", "", 0, tableConfig, "0")};
  int id = 5000;
  for (int i = 0; i < 120; ++i, ++id) {
    std::string config = i < 20 ? R"j({"face":[{"value":"orc.discription"},{"value":"upper(orc.discript2)","id_prmt":")j" +
                                      std::to_string(90000 + i) + R"(","caption":"Вариант )" + std::to_string(i) + R"("}]})"
                                : R"({"sort":")" + std::to_string(i + 1) + R"( asc"})";
    rows.push_back(Column(std::to_string(id), "Текст " + std::to_string(i), "discription", common::kTypeText, config,
                          std::to_string(i + 1)));
  }
  for (int i = 0; i < 80; ++i, ++id)
    rows.push_back(Column(std::to_string(id), "Число " + std::to_string(i), "sum1", common::kTypeNumber,
                          i < 60 ? R"({"sumcolumn":true,"sumcolumnround":2})" : "{}", std::to_string(200 + i)));
  return rows;
}

common::Table Request() {
  common::Table t;
  t.Filter = "abc*d";
  t.CustomFilter = common::TextMap{{"Текст 30", "x*y"}, {"Текст 31", "=пусто"}, {"Число 5[br]∑[bs]10", ">100,5"}};
  t.HardFilter["Текст 40"] = {common::HardFilterItem{"contains", "text", "abc", false}};
  return t;
}

void Assembly(benchmark::State& state, const std::string& stored) {
  const auto rows = WideTable(stored);
  const auto request = Request();
  tarvik::testing::FakeV1Lookups db;
  size_t length = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    auto built = tarvik::testing::BuildStatement(rows, db, stored, request);
    if (!built.statement) state.SkipWithError(built.statement.error().Message().c_str());
    length = built.statement->sql.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["sql_bytes"] = double(length);
}

void BM_AssemblyPlain(benchmark::State& state) { Assembly(state, "{}"); }
void BM_AssemblyPseudoTree(benchmark::State& state) { Assembly(state, R"({"pseudoTree":["5000","5001"]})"); }

BENCHMARK(BM_AssemblyPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssemblyPseudoTree)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::doc
