// Costs of the query handle's two hot paths: filling parameters into a text, and turning a large
// result into typed cells.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>

#include "bench/dbpg/alloc_counter.h"
#include "internal/server/dbpg/dbpg.h"
#include "internal/server/dbpg/decode.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/settings/config.h"

namespace tarvik::dbpg {
namespace {

void ReportAllocs(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] =
      benchmark::Counter(double(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}

// A 2 KB text with 20 placeholders of the common kinds.
void BM_Fill2KbWith20Params(benchmark::State& state) {
  ParamMap params;
  std::string sql = "select ";
  for (int i = 0; i < 20; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    switch (i % 4) {
      case 0: params.emplace(name, int64_t{1000 + i}); break;
      case 1: params.emplace(name, std::string("O'Brien и сыновья")); break;
      case 2: params.emplace(name, 12.5 * i); break;
      default: params.emplace(name, IntList{1, 2, 3, 4, 5}); break;
    }
    sql.append("coalesce(col_").append(std::to_string(i)).append(", :").append(name);
    sql.append(")::text as c").append(std::to_string(i)).append(", ");
    while (sql.size() < size_t(100 * (i + 1))) sql += "/* padding to a realistic stored text */ ";
  }
  sql += "1 from t where a::int = 1";
  std::string out;
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(FillParams(sql, params, nullptr, out));
    benchmark::DoNotOptimize(out.data());
  }
  ReportAllocs(state, before);
  state.SetBytesProcessed(int64_t(state.iterations() * sql.size()));
}
BENCHMARK(BM_Fill2KbWith20Params);

constexpr int kRows = 10'000, kCols = 10;
constexpr Oid kTypes[kCols] = {20, 23, 25, 25, 701, 1700, 16, 1184, 2950, 3802};
const char* const kValues[kCols] = {"9000000001", "42", "Наименование документа", "short", "2.5", "12345.67", "t",
                                    "2024-02-29 10:11:12.123456+03", "6b3a6d4e-0000-4000-8000-000000000000",
                                    "{\"a\": 1, \"b\": [1, 2]}"};

// A result as libpq holds it, made without a server.
PGresult* SyntheticResult() {
  PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  PGresAttDesc attrs[kCols];
  char names[kCols][4];
  for (int c = 0; c < kCols; ++c) {
    std::snprintf(names[c], sizeof names[c], "c%d", c);
    attrs[c] = PGresAttDesc{names[c], 0, 0, 0, kTypes[c], -1, -1};
  }
  PQsetResultAttrs(r, kCols, attrs);
  for (int row = 0; row < kRows; ++row)
    for (int c = 0; c < kCols; ++c) PQsetvalue(r, row, c, const_cast<char*>(kValues[c]), int(std::strlen(kValues[c])));
  return r;
}

// Every cell of a 10,000 x 10 result decoded by its type, as Rows() and the cell readers do.
void BM_Decode10kRowsBy10Cols(benchmark::State& state) {
  PGresult* r = SyntheticResult();
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    for (int row = 0; row < kRows; ++row)
      for (int c = 0; c < kCols; ++c) {
        Cell cell = DecodeCell(std::string_view(PQgetvalue(r, row, c), PQgetlength(r, row, c)), kTypes[c]);
        benchmark::DoNotOptimize(cell);
      }
  }
  ReportAllocs(state, before);
  state.counters["ns/cell"] = benchmark::Counter(double(kRows * kCols), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
  PQclear(r);
}
BENCHMARK(BM_Decode10kRowsBy10Cols)->Unit(benchmark::kMillisecond);

// The same shape through a real Conn: Exec loads the result, Rows() decodes it. Needs the
// benchmark PostgreSQL (TARVIK_TEST_PG); skipped without it.
void BM_ExecAndRows10kBy10(benchmark::State& state) {
  const char* server = std::getenv("TARVIK_TEST_PG");
  if (!server) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  static bool configured = [] {
    auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
    settings::Database d;
    d.Id = "bench";
    d.Host = "127.0.0.1";
    std::string s = std::getenv("TARVIK_TEST_PG");
    auto p = s.find("port=");
    d.Port = uint16_t(std::atoi(s.c_str() + p + 5));
    d.User = "postgres";
    d.Base = std::getenv("TARVIK_TEST_TEMPLATE") ? std::getenv("TARVIK_TEST_TEMPLATE") : "tarvik_fixture";
    d.MaxConns = 2;
    cfg->Opts().Databases.push_back(d);
    settings::SetProcessConfig(cfg);
    return true;
  }();
  benchmark::DoNotOptimize(configured);
  auto conn = NewConnection({}, "bench");
  if (!conn) {
    state.SkipWithError(conn.error().Message().c_str());
    return;
  }
  const std::string sql =
      "select g::int8 c0, g::int4 c1, 'Наименование документа' c2, 'short' c3, 2.5::float8 c4, 12345.67::numeric c5,"
      " true c6, '2024-02-29 10:11:12.123456+03'::timestamptz c7, gen_random_uuid() c8, '{\"a\": 1}'::jsonb c9"
      " from generate_series(1, 10000) g";
  const uint64_t before = bench::Allocations();
  for (auto _ : state) {
    conn->Add(sql);
    if (!conn->Exec()) {
      state.SkipWithError("exec failed");
      break;
    }
    auto rows = conn->Rows();
    benchmark::DoNotOptimize(rows.data());
  }
  ReportAllocs(state, before);
}
BENCHMARK(BM_ExecAndRows10kBy10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::dbpg
