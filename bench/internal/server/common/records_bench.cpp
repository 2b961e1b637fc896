// Costs of the table engine's two hot record paths: decoding a parameter configuration (asked
// for every column of every table request) and writing a page of table rows.

#include <benchmark/benchmark.h>

#include <boost/json/monotonic_resource.hpp>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/common/config_param.h"
#include "internal/server/common/table.h"

namespace tarvik::common {
namespace {

void ReportAllocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}

// A table column's configuration of about 3 KB: the keys a real one carries, faces and menus.
std::string Configuration() {
  std::string s = R"({"id_prmt":15000123,"type":14994,"caption":"Номенклатура","saveTable":"orc",
    "saveTableColumn":"id_obj_mem","versionTable":2,"bind":0,"visible":true,"readonly":false,
    "edit":[{"role":"manager"}],"view":[],"add":[{"stage":"draft"}],"delete":[],
    "style":{"width":"240px","text-align":"left"},"stylelevel":{"1":{"font-weight":"bold"},"-":{"color":"#333"}},
    "queryselect":"Список номенклатуры","id_cls_root":[1500001,1500002],"sumcolumn":true,"sumcolumnround":2,
    "buttonAddMenu":[{"id":"add","title":"Добавить","items":[{"id":"a1","title":"Строку"},{"id":"a2","title":"Из списка"}]}],
    "rowMenu":[{"id":"copy","title":"Копировать","type":"copy"},{"id":"del","title":"Удалить","type":"delete"}],
    "colMenu":[{"id":"sort","title":"Сортировать","dontCheckReadOnly":true}],
    "decoration":[{"condition":"overdue","class":"tarv-red"},{"condition":"done","class":"tarv-green"}],
    "queryTable":{"t1":{"join":"left join lateral","query":"Остатки"}},"face":[)";
  for (int i = 0; i < 8; ++i) {
    if (i) s += ',';
    s += R"({"type":"text","id_prmt":")" + std::to_string(15000200 + i) +
         R"(","value":"d.vl->>'name'","caption":"Колонка )" + std::to_string(i) +
         R"(","readonly":true,"style":{"color":"#000"},"format":"dd.mm.yyyy","tooltip":"Подсказка","maxrows":3})";
  }
  s += R"(],"tabs":[{"id":"t","title":"Вкладка","id_cls_root":[1],"queryselect":"q","manualReloadList":true}],
    "unknownKey":{"nested":[1,2,3]},"composition":[[{"caption":"Шапка","colspan":3}]]})";
  return s;
}

void BM_DecodeConfiguration3Kb(benchmark::State& state) {
  const std::string text = Configuration();
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    auto d = DecodeConfigParam(text);
    benchmark::DoNotOptimize(d.value.Face.size());
  }
  ReportAllocs(state, before);
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_DecodeConfiguration3Kb);

// One engine row: the id cell and 20 cells of a few keys each.
TableRow Row(int r, boost::json::storage_ptr sp = {}) {
  TableRow row(sp);
  row["id"] = boost::json::object({{"value", std::to_string(100000 + r)}}, sp);
  for (int c = 1; c <= 20; ++c) {
    boost::json::object cell(sp);
    if (c % 3)
      cell["value"] = "Текст ячейки " + std::to_string(c);
    else
      cell["value"] = c * 1.5;
    cell["readonly"] = c % 2 == 0;
    if (c % 5 == 0) cell["style"] = boost::json::object({{"background", "#fee"}, {"color", "#300"}}, sp);
    row["c" + std::to_string(c)] = std::move(cell);
  }
  return row;
}

// 1,000 rows of 20 columns as an engine makes them: each row built, added, then the answer
// written. The row building is measured on its own below, so the difference is the writing.
void BM_WriteAnswer1000x20(benchmark::State& state) {
  Table t;
  for (int c = 1; c <= 20; ++c) {
    TableField f;
    f.Key = "c" + std::to_string(c);
    f.Caption = f.Label = "Колонка";
    f.Visible = true;
    t.Fields.push_back(std::move(f));
  }
  std::string out;
  size_t bytes = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    t.Rows.Clear();
    for (int r = 0; r < 1000; ++r) benchmark::DoNotOptimize(t.Rows.Add(Row(r)));
    out.clear();
    benchmark::DoNotOptimize(AppendTable(out, t));
    bytes = out.size();
  }
  ReportAllocs(state, before);
  state.counters["bytes"] = double(bytes);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
void BM_BuildRows1000x20(benchmark::State& state) {
  const uint64_t before = bench::Allocations();
  for (auto _ : state)
    for (int r = 0; r < 1000; ++r) benchmark::DoNotOptimize(Row(r));
  ReportAllocs(state, before);
}
BENCHMARK(BM_BuildRows1000x20)->Unit(benchmark::kMicrosecond);

// The same with each row built on an arena of its own, dropped once the row is written.
void BM_WriteAnswer1000x20Arena(benchmark::State& state) {
  Table t;
  std::string out;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    t.Rows.Clear();
    for (int r = 0; r < 1000; ++r) {
      boost::json::monotonic_resource arena;
      benchmark::DoNotOptimize(t.Rows.Add(Row(r, &arena)));
    }
    out.clear();
    benchmark::DoNotOptimize(AppendTable(out, t));
  }
  ReportAllocs(state, before);
}
BENCHMARK(BM_WriteAnswer1000x20Arena)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_WriteAnswer1000x20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::common
