// Costs of the query handle's two hot paths: filling parameters into a text, and turning a large
// result into typed cells.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>

#include "bench/dbpg/alloc_counter.h"
#include "bench/dbpg/bench_database.h"
#include "internal/server/dbpg/dbpg.h"
#include "internal/server/dbpg/decode.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/settings/config.h"

namespace tarvik::dbpg {
namespace {

// The process configuration with the benchmark database as "bench"; false without a server.
bool Configured() {
  static const bool configured = [] {
    auto d = bench::BenchDatabase("bench", 2);
    if (!d) return false;
    auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
    cfg->Opts().Databases.push_back(*d);
    settings::SetProcessConfig(cfg);
    return true;
  }();
  return configured;
}

// A Conn on the benchmark database; the benchmark is skipped without one.
std::optional<Conn> BenchConn(benchmark::State& state) {
  if (!Configured()) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return std::nullopt;
  }
  auto conn = NewConnection({}, "bench");
  if (!conn) {
    state.SkipWithError(conn.error().Message().c_str());
    return std::nullopt;
  }
  return std::move(*conn);
}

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
  auto conn = BenchConn(state);
  if (!conn) return;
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

// The five statements of an authenticated read of the session list (address check, employee,
// administrator role, maintenance state, the families), on one connection. Filled: each text is
// new to the server (a comment makes it so), as every statement was before texts were prepared;
// prepared: the same texts again, with their values out of line.
void FiveStatementRead(benchmark::State& state, bool prepared) {
  auto conn = BenchConn(state);
  if (!conn) return;
  const std::string user = "6b3a6d4e-0000-4000-8000-000000000001";
  const char* texts[] = {
      "select ppers.check_ip(:ip, :user_id)",
      "select max(o.name) as fio, max(r.discript2) as position from o left join orc r on r.id_obj_own = o.id_obj"
      " and r.id_prmt = 13030080 where o.id_cls = 123531 and o.id_obj = :user_id and o.act <> 2 group by o.id_obj",
      "select pperson.is_in_admins_role(:user_id) as is_admin",
      "select public.maintenance_state()",
      "select t.family_id::text as family_id, coalesce(t.family_id::text = :family_id, false) as current,"
      " t.info ->> 'ip' as ip from o join code_access ca on ca.id_obj_pers = o.id_obj"
      " join code_access_token t on t.id_code_accs = ca.id_code_accs where o.id_cls = 123531"
      " and o.id_obj = :user_id::uuid and o.act <> 2 and t.expires_at >= now() and not t.revoked order by t.created_at",
  };
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    for (const char* t : texts) {
      conn->Add(t);
      if (!prepared) conn->Add(" /* " + std::to_string(n) + " */");
      conn->SetParam("ip", "10.1.2.3");
      conn->SetParam("user_id", user);
      conn->SetParam("family_id", "f");
      if (!conn->Exec(QueryType::Select)) {
        state.SkipWithError(conn->Err->Message().c_str());
        return;
      }
    }
  }
  state.counters["reads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FiveStatementReadFilled(benchmark::State& state) { FiveStatementRead(state, false); }
void BM_FiveStatementReadPrepared(benchmark::State& state) { FiveStatementRead(state, true); }
BENCHMARK(BM_FiveStatementReadFilled)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FiveStatementReadPrepared)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tarvik::dbpg
