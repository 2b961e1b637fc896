// One cell predicate on loopback: taking the connection, loading the named text and running it,
// as the engines ask them per cell. Besides the time, the statements the database received per
// call, read from pg_stat_database (each autocommitted statement is one committed transaction).

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "internal/server/doc/predicates.h"
#include "tests/support/server_config.h"

namespace tarvik::doc {
namespace {

// Runs sql on the server's maintenance database, so the bench database's counters stay its own.
std::string ServerScalar(const std::string& sql) {
  PGconn* c = PQconnectdb((tarvik::testing::TestServerConnInfo() + " dbname=postgres").c_str());
  PGresult* r = PQexec(c, sql.c_str());
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(c);
  return out;
}

// Committed transactions of the database once its sessions have ended (ending flushes their counts).
int64_t Commits(const std::string& db) {
  ServerScalar("select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = '" + db + "'");
  for (int i = 0; i < 50 && ServerScalar("select count(*) from pg_stat_activity where datname = '" + db + "'") != "0";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::stoll(ServerScalar("select xact_commit from pg_stat_database where datname = '" + db + "'"));
}

// The bench database, made once: "main" for the timing, "count" (the same database, a pool of
// its own) for the statement count, whose sessions are ended to read their counters.
tarvik::testing::TestDatabase& Db() {
  static std::unique_ptr<tarvik::testing::TestDatabase> db = [] {
    auto d = tarvik::testing::TestDatabase::Create("bench_predicates");
    auto cfg = tarvik::testing::ConfigureMainDatabase(*d, 4);
    auto count = cfg->Opts().Databases.front();
    count.Id = "count";
    cfg->Opts().Databases.push_back(count);
    // The stub texts record every call; a plain answer measures the server's own work.
    d->Exec("update sys_sql_core set body = $1 where name = 'doc GetVisibleCell'",
            {"select true where :idPrmt > 0 and :idObj <> ''"});
    return d;
  }();
  return *db;
}

dbpg::SqlContext Context() {
  dbpg::SqlContext c;
  c.IdObj = "6b3a6d4e-0000-4000-8000-000000000001";
  c.IdPrmt = 15;
  c.IdObjRltCnt = "r1";
  c.IdCol = 16;
  c.UserId = "u1";
  return c;
}

void BM_PredicateCall(benchmark::State& state) {
  Db();
  const dbpg::SqlContext c = Context();
  if (auto r = GetVisibleCell(c, "main"); !r.value)
    throw std::runtime_error("the predicate does not answer: " + (r.error ? r.error->Message() : std::string("false")));
  for (auto _ : state) benchmark::DoNotOptimize(GetVisibleCell(c, "main"));
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PredicateCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same inside a handler that holds its connections: the call runs nested on a held one.
void BM_PredicateCallOnAHeldConnection(benchmark::State& state) {
  Db();
  const dbpg::SqlContext c = Context();
  auto held = dbpg::NewConnection({}, "main");
  if (!held) throw std::runtime_error(held.error().Message());
  for (auto _ : state) benchmark::DoNotOptimize(GetVisibleCell(c, *held));
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PredicateCallOnAHeldConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StatementsPerPredicateCall(benchmark::State& state) {
  const std::string name = Db().Name();
  const dbpg::SqlContext c = Context();
  constexpr int kCalls = 200;
  double perCall = 0;
  for (auto _ : state) {
    const int64_t before = Commits(name);
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(GetVisibleCell(c, "count"));
    perCall = double(Commits(name) - before) / kCalls;
  }
  state.counters["statements/call"] = perCall;
}
// Last: ending the sessions leaves the pools' idle connections closed.
BENCHMARK(BM_StatementsPerPredicateCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::doc
