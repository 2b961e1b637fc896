// POST "/kiosk" on a level of 50 tiles, each with an "edit" and a "view" condition (two queries
// each, so about 200 statements a level), through the route table with the real middlewares
// against the test PostgreSQL: requests per second and the 99th percentile of the latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/server/api/v2/routes.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/models/token_meta.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/fake_program.h"
#include "tests/support/server_config.h"

namespace {

using namespace tarvik;

constexpr int kTiles = 50;

struct Stand {
  std::unique_ptr<testing::TestDatabase> db;
  std::unique_ptr<testing::FakeProgram> program;
  httpserver::Router router;
  std::string bearer;

  Stand() {
    db = testing::TestDatabase::Create("kiosk_bench");
    program = std::make_unique<testing::FakeProgram>(testing::ConfigureMainDatabase(*db, 32), true);
    router.Use(middleware::ClientInfo(nullptr));
    auto v2 = router.Group("/api/v2");
    api::v2::RegisterRoutes(*program, v2);
    auto user = db->Scalar("select test_make_employee('Оператор', 'op', 'x', true)::text");
    db->Exec("insert into parameter_kiosk values (500, 'Уровень', null, null, null, null, 100)");
    db->Exec("insert into parameter_kiosk select 500 + n, 'Плитка ' || n,"
             " jsonb_build_object('edit', ':userId <> ''''', 'view', 'exists (select 1 from object where id_obj::text = :userId)'),"
             " null, null, 500, n from generate_series(1, $1::int) n",
             {std::to_string(kTiles)});
    models::AccessTokenMeta m;
    m.FamilyId = "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11";
    m.DatabaseId = "main";
    m.UserId = user;
    bearer = "Bearer " + *program->Tukan().CreateToken(models::ToJsonValue(m), std::chrono::hours(1));
  }

  // The answer's code (0 expected).
  int64_t Level() {
    httpserver::Request req{"POST", "/api/v2/kiosk", {{"Authorization", bearer}}, R"({"id":"500"})", "10.0.0.1"};
    httpserver::Context c(std::move(req), {});
    router.Serve(c);
    return c.AnswerState().body.starts_with(R"({"code":0,)") ? 0 : -1;
  }
};

Stand& TheStand() {
  static Stand stand;
  return stand;
}

void BM_KioskLevelOf50Tiles(benchmark::State& state) {
  auto& stand = TheStand();
  if (stand.Level() != 0) {
    state.SkipWithError("the level does not answer");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (stand.Level() != 0) {
      state.SkipWithError("a request failed");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double p99 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.SetItemsProcessed(static_cast<int64_t>(ms.size()));
  state.counters["p99_ms"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_KioskLevelOf50Tiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4)->MinTime(3);

}  // namespace
