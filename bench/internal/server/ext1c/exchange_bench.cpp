// One exchange run over 10,000 queued entries handed to one connected agent, and one batch of
// 1,000 access-control events stored in its transaction. Each case works in a database of its
// own made from the fixture template; without the benchmark PostgreSQL (TARVIK_TEST_PG) they
// skip.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "internal/server/api/v2/ext/ext.h"
#include "internal/server/ext1c/exchange_queue.h"
#include "internal/server/wsapps/apps_socket.h"
#include "internal/server/wsapps/dbpg_store.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/httpserver/context.h"
#include "pkg/websocket/wstest/wstest.h"
#include "tests/support/fake_program.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

constexpr int kEntries = 10'000;
constexpr int kEvents = 1'000;
// Program() drops and re-creates this database, so the name must never be that of a database worth
// keeping.
const char* kBase = "tarvik_bench_ext1c";

// An empty result means no benchmark server is configured; Program() then returns null and both
// benchmarks skip.
std::string Server() { return std::getenv("TARVIK_TEST_PG") ? std::getenv("TARVIK_TEST_PG") : ""; }

// Runs SQL on a database of the benchmark server; false when it fails.
bool Sql(const std::string& dbname, const std::string& sql) {
  PGconn* c = PQconnectdb((Server() + " dbname=" + dbname).c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, sql.c_str());
    // A statement without rows reports PGRES_COMMAND_OK and a select reports PGRES_TUPLES_OK, so
    // both count as success.
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
  }
  // libpq needs PQfinish even after a failed connection, so it stays outside the branch.
  PQfinish(c);
  return ok;
}

// First column of the first row, as text; a failed query or an empty result gives an empty string,
// which Committed() turns into 0.
std::string Scalar(const std::string& sql) {
  PGconn* c = PQconnectdb((Server() + " dbname=" + kBase).c_str());
  std::string out;
  PGresult* r = PQexec(c, sql.c_str());
  // The value belongs to the result, so it is copied into out before PQclear frees it.
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
  PQclear(r);
  PQfinish(c);
  return out;
}

testing::FakeProgram* Program() {
  // Built on the first call and shared by both benchmarks. A null outcome is kept too, so a failed
  // setup is not tried again.
  static std::unique_ptr<testing::FakeProgram> program = []() -> std::unique_ptr<testing::FakeProgram> {
    if (Server().empty()) return nullptr;
    const char* templ = std::getenv("TARVIK_TEST_TEMPLATE") ? std::getenv("TARVIK_TEST_TEMPLATE") : "tarvik_fixture";
    // Clears what an earlier run left. Both statements go through the "postgres" database, because
    // a database cannot be dropped over a connection to itself.
    Sql("postgres", std::string("drop database if exists ") + kBase);
    if (!Sql("postgres", std::string("create database ") + kBase + " template " + templ)) return nullptr;
    auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
    settings::Database d;
    d.Id = "main";
    d.Host = "127.0.0.1";
    const std::string s = Server();
    // The number after "port=" is read up to the first non-digit: "port=5433 user=postgres" gives
    // 5433. The connection string must contain "port=".
    d.Port = uint16_t(std::atoi(s.c_str() + s.find("port=") + 5));
    d.User = "postgres";
    d.Base = kBase;
    d.MaxConns = 4;
    cfg->Opts().Databases.push_back(d);
    cfg->Opts().Database = "main";
    settings::SetProcessConfig(cfg);
    return std::make_unique<testing::FakeProgram>(cfg, false);
  }();
  return program.get();
}

// Statements the database has committed so far (its statistics lag up to a second behind).
int64_t Committed() {
  // Outlasts the statistics lag; callers keep this wait out of the measured time.
  std::this_thread::sleep_for(1500ms);
  return std::atoll(Scalar("select xact_commit from pg_stat_database where datname = current_database()").c_str());
}

void BM_ExchangeRunOneAgent(benchmark::State& state) {
  auto* program = Program();
  if (!program) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  // The agent's hello and the queued entries' appkey use this same key, so the three must change
  // together.
  Sql(kBase, "insert into op_vl (id_obj, id_prmt, vl) values (gen_random_uuid(), 20003497, 'bench-key')");
  wsapps::AppsDeps deps;
  deps.store = std::make_shared<wsapps::DbpgAppsStore>();
  deps.database_of_host = [](std::string_view) { return std::string("main"); };
  deps.log = std::make_shared<spdlog::logger>("ws-apps", std::make_shared<spdlog::sinks::null_sink_mt>());
  wsapps::AppsSocket apps(std::move(deps));
  // The callback holds apps by reference, so apps is declared first and destroyed last.
  websocket::wstest::Acceptor acceptor([&](auto up) { apps.Accept(std::move(up)); });
  auto agent = websocket::wstest::Client::Connect(acceptor.Port(), "/ws-apps", {{"Host", "main"}});
  // Waiting for the answer to the hello keeps the run from starting before the server has handled
  // it.
  if (!agent || !(*agent)->Send(R"({"cmd":"hello","key":"bench-key"})") || !(*agent)->Receive(5s)) {
    state.SkipWithError("the agent did not connect");
    return;
  }
  program->apps_socket = &apps;
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      // The short timeout lets the loop look at done again, so the join below waits about 200 ms
      // at most. An empty result is not counted; an error ends the thread.
      auto m = (*agent)->Receive(200ms);
      if (!m) break;
      if (m->has_value()) ++received;
    }
  });
  double statements = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Sql(kBase, "delete from vns_send_queue");
    Sql(kBase, "delete from test_calls");
    // Refills the queue for each iteration; exchange_mode is true for even g, so 5,000 of the
    // 10,000 entries have it set.
    Sql(kBase, "insert into vns_send_queue (id_seq, to_prepare, msg, target_url, appkey, exchange_mode) "
               "select g, true, '{\"mainMethod\":\"PATCH\",\"dataMain\":{\"Description\":\"Контрагент ' || g || '\"}}', "
               "'http://1c.local/odata/Catalog_' || g, 'bench-key', g % 2 = 0 from generate_series(1, " +
                   std::to_string(kEntries) + ") g");
    received = 0;
    // Taken after the refill, so the setup's own commits stay out of the difference.
    const int64_t before = Committed();
    state.ResumeTiming();
    ext1c::ExecExchangeQueue(*program, "bench", "main");
    state.PauseTiming();
    // Waits up to 3000 x 10 ms = 30 s for the agent to get everything. A shortfall does not fail
    // the run but shows in the "received" counter.
    for (int i = 0; i < 3000 && received < kEntries; ++i) std::this_thread::sleep_for(10ms);
    // With 1,000 before and 51,001 after, (51,001 - 1,000 - 1) / 10,000 gives 5 per entry. The
    // last iteration's figure is the one reported.
    statements = double(Committed() - before - 1) / kEntries;  // less the count's own
    state.ResumeTiming();
  }
  // Must precede the join, or the reader would go on polling a live connection.
  done = true;
  reader.join();
  // The program outlives this function, while apps is a local about to be destroyed.
  program->apps_socket = nullptr;
  state.counters["entries/s"] = benchmark::Counter(double(kEntries), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["statements/entry"] = statements;
  state.counters["received"] = received.load();
}
// Each iteration sleeps 3 s untimed in the two Committed() calls, so the count is fixed and small.
BENCHMARK(BM_ExchangeRunOneAgent)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_AcsBatchOfAThousand(benchmark::State& state) {
  auto* program = Program();
  if (!program) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  auto handler = api::ext::ReceiveAcsEvents(*program);
  std::string body = R"({"logs":[)";
  for (int i = 1; i <= kEvents; ++i)
    body += (i > 1 ? "," : "") + std::string(R"({"logId":)") + std::to_string(i) +
            R"(,"time":1718000000,"empId":"e","internalEmpId":5,"accessPoint":2,"direction":1,"keyHex":"0A1B2C"})";
  body += "]}";
  for (auto _ : state) {
    httpserver::Context c(httpserver::Request{"POST", "/api/v2/ext/receive-acs-events/sigur", {}, body, "127.0.0.1"}, {});
    // No router runs here, so the acsName parameter is bound by hand.
    c.BindRoute(nullptr, "/api/v2/ext/receive-acs-events/:acsName", {{"acsName", "sigur"}});
    handler.fn(c);
    // The confirmed id is the last logId sent; the literal 1000 must follow kEvents.
    if (c.AnswerState().body != R"({"confirmedLogId":1000})") {
      state.SkipWithError(c.AnswerState().body.substr(0, 300).c_str());
      break;
    }
  }
  state.counters["events/s"] = benchmark::Counter(double(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AcsBatchOfAThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvik
