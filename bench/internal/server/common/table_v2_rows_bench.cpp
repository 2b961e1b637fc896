// Engine v2 on loopback with every row (all): 10 000 rows of 20 read-only text columns through the
// fake pseudo-tree function of the fixtures, so one call is the set-up, the column query, the row
// query, one row-context statement per row and the rendering of 200 000 cells.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/common/table_v2.h"
#include "tests/support/server_config.h"

namespace tarvik::common {
namespace {

constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-0000000000d1";
constexpr int kRows = 10000, kColumns = 20;

tarvik::testing::TestDatabase& Db() {
  static std::unique_ptr<tarvik::testing::TestDatabase> db = [] {
    auto d = tarvik::testing::TestDatabase::Create("bench_table_v2");
    tarvik::testing::ConfigureMainDatabase(*d, 4);
    d->Exec("insert into object (id_obj, id_cls, name) values ($1::uuid, 7700, 'Документ')", {kDoc});
    d->ExecScript(
        "insert into parameter (id_prmt, id_prmt_own, id_cls, name, tbl_prmt, id_dct_type, config, ord) values "
        "(20000200, null, 7700, 'Таблица', 'object_relation_count', 0, '{\"versionTable\":2}', '0');"
        "insert into parameter (id_prmt, id_prmt_own, id_cls, name, attr_prmt, tbl_prmt, id_dct_type, config, ord) "
        "select 7000 + i, 20000200, 7700, 'Колонка ' || i, 'discription', 'object_relation_count', 14976, "
        "'{\"face\":[{\"readonly\":true}]}', i::text from generate_series(1, 20) i;"
        "insert into object_relation_count (id_obj_own, id_prmt, discription) "
        "select '6b3a6d4e-0000-4000-8000-0000000000d1', 20000200, 'Строка ' || i from generate_series(1, 10000) i;"
        // The context statement without the recording stub: the server's own work per row.
        "update sys_sql_core set body = 'select :id_row::text' where name = 'set doc_table_row_dependent';");
    return d;
  }();
  return *db;
}

void BM_RowsAll10kBy20(benchmark::State& state) {
  Db();
  ConfigParam cp;
  cp.VersionTable = 2;
  cp.IdPrmt = 20000200;
  size_t rows = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    Table t;
    t.IdObj = kDoc;
    t.IdPrmt = "20000200";
    auto st = GetTable(kOwnerDoc, "6b3a6d4e-0000-4000-8000-0000000000b1", t, "", true, {"main", {}}, cp);
    if (!st) state.SkipWithError(st.error().Message().c_str());
    rows = t.Rows.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["rows"] = double(rows);
  state.counters["cells"] = double(rows * kColumns);
}

BENCHMARK(BM_RowsAll10kBy20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvik::common
