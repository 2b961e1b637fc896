// The query console: a page of a million-row result cut while the rows arrive, against loading
// the whole result first; and the text work on a 100 KB text ("@set" lines, the parameter scan).
// The database cases need the benchmark PostgreSQL (TARVIK_TEST_PG) and skip without it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/prepare_params.h"
#include "internal/server/api/v2/adm/set_lines.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/httpserver/context.h"
#include "tests/support/fake_program.h"

namespace tarvik::api::adm {
namespace {

// Measures two kinds of work of the query console: answering one page of a million-row select, and
// scanning a 100 KB text. The two database benchmarks run the same select, one through the page
// handler and one by loading every row over its own connection. Both reset the process's peak
// memory first and report its growth beside the row rate, so the two ways can be compared. The
// text benchmarks need no database: they build their text before the timed loop and report bytes
// per second.
constexpr int64_t kRows = 1'000'000;
// The row count in this text and kRows must stay equal: the rates are computed from kRows, not
// from the rows received.
const std::string kMillion = "select g, 'row ' || g as name, g * 1.5 as x from generate_series(1, 1000000) g";

// Peak resident memory since the last reset, in MB (the kernel's high-water mark).
double PeakRssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // A line such as "VmHWM:  204800 kB" gives 200: atof skips the blanks after the six-character
  // key and stops at the unit.
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

testing::FakeProgram* Program() {
  // The initializer runs once, so an unset server is remembered as null and later calls repeat no
  // setup.
  static std::unique_ptr<testing::FakeProgram> program = []() -> std::unique_ptr<testing::FakeProgram> {
    const char* server = std::getenv("TARVIK_TEST_PG");
    if (!server) return nullptr;
    auto cfg = std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", "");
    settings::Database d;
    d.Id = "main";
    d.Host = "127.0.0.1";
    std::string s = server;
    d.Port = uint16_t(std::atoi(s.c_str() + s.find("port=") + 5));
    d.User = "postgres";
    d.Base = std::getenv("TARVIK_TEST_TEMPLATE") ? std::getenv("TARVIK_TEST_TEMPLATE") : "tarvik_fixture";
    d.MaxConns = 2;
    cfg->Opts().Databases.push_back(d);
    cfg->Opts().Database = "main";
    settings::SetProcessConfig(cfg);
    return std::make_unique<testing::FakeProgram>(cfg, false);
  }();
  return program.get();
}

void BM_ExecQueryPageOfAMillionRows(benchmark::State& state) {
  auto* program = Program();
  if (!program) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  auto handler = ExecQuery(*program);
  // The select holds single quotes but no double quote or backslash, so it can stand in the JSON
  // string unescaped.
  const std::string body =
      R"({"body":")" + kMillion + R"(","perPage":50,"currentPage":)" + std::to_string(state.range(0)) + "}";
  ResetPeakRss();
  // Read right after the reset, the peak is about what is resident now, so the difference taken
  // later leaves out memory held before the loop.
  const double before = PeakRssMb();
  for (auto _ : state) {
    httpserver::Context c(httpserver::Request{"POST", "/api/v2/adm/exec-query", {}, body, "127.0.0.1"}, {});
    // The handler is called directly, without a router or middlewares, so the administrator mark
    // is set by hand.
    c.Set(httpserver::keys::kIsAdmin, true);
    handler.fn(c);
    if (c.AnswerState().body.rfind(R"({"code":0,)", 0) != 0) {
      state.SkipWithError(c.AnswerState().body.substr(0, 300).c_str());
      break;
    }
  }
  // The count is multiplied by the iterations and divided by the elapsed real time: 3 iterations
  // in 6 s give 500,000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_growth_MB"] = PeakRssMb() - before;
}
// At 50 rows a page, page 1 is the start of the result and page 20000 its end (20000 * 50 =
// 1,000,000).
BENCHMARK(BM_ExecQueryPageOfAMillionRows)->Arg(1)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What a page cost when the whole result was loaded before paging.
void BM_LoadAllThenPage(benchmark::State& state) {
  // The program itself is not used here; the call sets the process configuration in which "main"
  // is defined.
  if (!Program()) {
    state.SkipWithError("TARVIK_TEST_PG not set");
    return;
  }
  ResetPeakRss();
  const double before = PeakRssMb();
  for (auto _ : state) {
    auto conn = dbpg::NewConnection({}, "main");
    if (!conn) {
      state.SkipWithError(conn.error().Message().c_str());
      break;
    }
    conn->Add(kMillion);
    if (!conn->Exec()) {
      state.SkipWithError("exec failed");
      break;
    }
    auto rows = conn->Rows();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows/s"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_growth_MB"] = PeakRssMb() - before;
}
BENCHMARK(BM_LoadAllThenPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 100 KB text: a block of "@set" lines and a long statement full of parameters and casts.
std::string HundredKbText() {
  std::string t = "/*\n";
  for (int i = 0; i < 200; ++i) t += "@set p" + std::to_string(i) + " = '" + std::string(20, 'v') + "'\n";
  t += "*/\nselect ";
  // The size ends the loop, not the count, so the text passes 102,400 bytes by less than one item.
  // The names wrap at 200 and so refer to the "@set" lines above, while the casts and '12:30' add
  // colons that start no parameter.
  for (int i = 0; t.size() < 100 * 1024; ++i)
    t += "coalesce(:p" + std::to_string(i % 200) + "::text, x.c" + std::to_string(i) + "::text, '12:30') as c" +
         std::to_string(i) + ",\n";
  return t + "1 from x";
}

void BM_ParseParams100Kb(benchmark::State& state) {
  const std::string text = HundredKbText();
  for (auto _ : state) benchmark::DoNotOptimize(ParseParams(text));
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseParams100Kb)->Unit(benchmark::kMicrosecond);

void BM_FindParams100Kb(benchmark::State& state) {
  const std::string text = HundredKbText();
  for (auto _ : state) {
    // A new set each time, so that every iteration pays for inserting the names.
    std::set<std::string> names;
    FindParams(text, names);
    benchmark::DoNotOptimize(names);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_FindParams100Kb)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik::api::adm
