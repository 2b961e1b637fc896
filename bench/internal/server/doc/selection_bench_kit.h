#pragma once
// What the selection-list benchmarks share: the server's statistics read on a connection of
// their own, the committed transactions of a database (its statements, each a transaction of
// its own), and one measured request kind with its requests/s, 99th percentile and rows.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_config.h"

namespace tarvik::bench {

inline std::string ServerScalar(const std::string& sql) {
  PGconn* c = PQconnectdb((tarvik::testing::TestServerConnInfo() + " dbname=postgres").c_str());
  PGresult* r = PQexec(c, sql.c_str());
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(c);
  return out;
}

// Committed transactions of the database once its sessions have ended (ending flushes them).
inline int64_t Commits(const std::string& db) {
  ServerScalar("select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = '" + db + "'");
  for (int i = 0; i < 50 && ServerScalar("select count(*) from pg_stat_activity where datname = '" + db + "'") != "0";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::stoll(ServerScalar("select xact_commit from pg_stat_database where datname = '" + db + "'"));
}

// Runs an SQL text on a connection of its own (counting ends the sessions, the suite's own
// among them).
inline void ExecApart(const std::string& connInfo, const std::string& sql) {
  PGconn* c = PQconnectdb(connInfo.c_str());
  PQclear(PQexec(c, sql.c_str()));
  PQfinish(c);
}

// Times run (one request answering its rows), with before() outside the timing when given.
inline void MeasureRequests(benchmark::State& state, const std::function<size_t()>& run, bool all,
                            const std::function<void()>& before = {}) {
  std::vector<double> ms;
  size_t rows = 0;
  for (auto _ : state) {
    if (before) {
      state.PauseTiming();
      before();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    rows = run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p99_ms"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
  state.counters["rows"] = double(rows);
  if (all) state.counters["rows/s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace tarvik::bench
