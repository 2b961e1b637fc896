// POST "/kiosk" on a level of 50 tiles, each with an "edit" and a "view" condition (two queries
// each, so about 200 statements a level), through the route table with the real middlewares
// against the test PostgreSQL: requests per second and the 99th percentile of the latency.
#include "bench/internal/server/api/route_stand.h"

namespace {

using namespace tarvik;

constexpr int kTiles = 50;

struct Stand : bench::RouteStand {
  Stand() : RouteStand("kiosk_bench", 32) {
    auto user = db->Scalar("select test_make_employee('Оператор', 'op', 'x', true)::text");
    db->Exec("insert into parameter_kiosk values (500, 'Уровень', null, null, null, null, 100)");
    db->Exec("insert into parameter_kiosk select 500 + n, 'Плитка ' || n,"
             " jsonb_build_object('edit', ':userId <> ''''', 'view', 'exists (select 1 from object where id_obj::text = :userId)'),"
             " null, null, 500, n from generate_series(1, $1::int) n",
             {std::to_string(kTiles)});
    CallAs(user);
  }
};

Stand& TheStand() {
  static Stand stand;
  return stand;
}

void BM_KioskLevelOf50Tiles(benchmark::State& state) {
  auto& stand = TheStand();
  bench::TimeRequests(state, [&] { return stand.Serve("POST", "/api/v2/kiosk", R"({"id":"500"})").starts_with(R"({"code":0,)"); });
}
BENCHMARK(BM_KioskLevelOf50Tiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4)->MinTime(3);

}  // namespace
