// Engine v2's column query without a database: 200 visible columns of the column family (links,
// texts, numbers, dates) built into the inner select, with a search, column filters and an
// extended filter over them.

#include <benchmark/benchmark.h>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/common/table_v2.h"
#include "internal/server/common/type_codes.h"

namespace tarvik::common {
namespace {

// One input column: its parameter row and its decoded configuration, kept together because
// BuildV2Column and AddV2Column take both.
struct Column {
  V2ColumnRow row;
  ConfigParam rec;
};

// Cycles five types over ids 6000 to 6199, giving 40 columns of each type.
std::vector<Column> WideTable() {
  std::vector<Column> out;
  const int64_t types[] = {kTypeRowObject, kTypeText, kTypeNumber, kTypeDate, kTypeLink};
  for (int i = 0; i < 200; ++i) {
    Column c;
    c.row.idPrmt = std::to_string(6000 + i);
    // Remainders 0 and 4, the row object and the link, read the object reference; the text, number
    // and date between them share the text attribute.
    c.row.attrPrmt = i % 5 == 0 || i % 5 == 4 ? "id_obj_mem" : "discription";
    c.row.type = types[i % 5];
    // Rounds down to the first id of each five, so i = 7 gives 6005.
    c.row.idPrmtMain = 6000 + i - i % 5;
    c.row.ind = i % 5 == 4 ? 2 : 1;
    c.rec.Face.emplace_back();
    out.push_back(std::move(c));
  }
  return out;
}

void BM_ColumnQuery200(benchmark::State& state) {
  const auto columns = WideTable();
  // The keys must match the type cycle: 6001 is a text, 6002 a number, 6003 a date, and 6006 below
  // a text again.
  const std::map<std::string, std::string> columnFilter{{"6001", "abc*"}, {"6002", ">100,5"}, {"6003", "=пусто"}};
  ExtendedFilter extended{{"6006", {{{"contains", "text", "x", false}, {"not-empty", "text", "", false}}, "or"}}};
  size_t length = 0;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    // Made anew for each iteration, since the columns and the filter accumulate in it.
    V2Query q;
    q.kind = "doc";
    q.from = " from object_relation_count orc ";
    for (const auto& c : columns) AddV2Column(q, c.row, c.rec, BuildV2Column(c.row, c.rec, q, ""));
    // Runs after the column loop, which is what fills the query's keys and types.
    if (!BuildV2Filter(q.filter, q.keys, "abc*d", columnFilter, extended, q.types, true).ok())
      state.SkipWithError("filter refused");
    std::string sql = V2HeadRowQuery(q, "select d.*", "limit 50");
    length = sql.size();
    benchmark::DoNotOptimize(sql);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["sql_bytes"] = double(length);
}

BENCHMARK(BM_ColumnQuery200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::common

