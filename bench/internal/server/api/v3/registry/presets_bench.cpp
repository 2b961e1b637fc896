// The registry presets of class 7 for one of 1,000 users over a hardfilter of 10,000 rows
// (5,000 roots in 10 classes, 1,000 of them shared, 4,000 personal copies), through the v3 route
// table with the real middlewares against the test PostgreSQL: the list and set-default,
// requests per second and the 99th percentile of the latency.
//
// Statements a request sends (from the store's code path): the list one; set-default of another
// user's shared root ten (begin, the row, two clears, the marker, the caller's copy, the mark, the
// root and whether it is shared for the answer, commit), eleven when the caller's copy is new.
#include <benchmark/benchmark.h>

#include "bench/internal/server/api/route_stand.h"
#include "internal/server/api/v3/routes.h"

namespace {

using namespace tarvik;

struct Stand {
  Stand() {
    db = testing::TestDatabase::Create("presets_bench");
    program = std::make_unique<testing::FakeProgram>(testing::ConfigureMainDatabase(*db, 16), true);
    router.Use(middleware::ClientInfo(nullptr));
    auto v3 = router.Group("/api/v3");
    api::v3::RegisterRoutes(*program, v3);
    user = db->Scalar("select test_make_employee('Пользователь', 'user', 'x')::text");
    db->Exec("create table bench_users as select n, case when n = 0 then $1::uuid else gen_random_uuid() end as id"
             " from generate_series(0, 999) n",
             {user});
    db->Exec("insert into hardfilter (id, id_prsn, id_cls, name, hardfilter, is_default)"
             " select gen_random_uuid(), u.id, 7 + r.n % 10, 'Пресет ' || r.n,"
             "  jsonb_build_object('Сумма', jsonb_build_array(jsonb_build_object('condition', 'greater', 'type', 'number',"
             "   'value', r.n::text))), r.n % 97 = 0"
             " from generate_series(0, 4999) r(n) join bench_users u on u.n = (r.n * 7) % 1000");
    db->Exec("create table bench_markers as select gen_random_uuid() as id, h.id as root, h.id_cls, row_number() over () as k"
             " from (select id, id_cls, row_number() over (order by name) as n from hardfilter) h where h.n % 5 = 0");
    db->Exec("insert into hardfilter (id, id_cls, id_parent) select id, id_cls, root from bench_markers");
    db->Exec("insert into hardfilter (id, id_prsn, id_cls, id_parent, is_default)"
             " select gen_random_uuid(), u.id, m.id_cls, m.id, c.n % 3 = 0"
             " from generate_series(0, 3999) c(n) join bench_markers m on m.k = c.n % 1000 + 1"
             " join bench_users u on u.n = (c.n * 13 + 1 + c.n / 1000) % 1000");
    db->Exec("analyze");
    shared = db->Scalar("select m.root::text from bench_markers m join hardfilter r on r.id = m.root"
                        " where m.id_cls = 7 and r.id_prsn <> $1::uuid limit 1",
                        {user});
    models::AccessTokenMeta meta;
    meta.FamilyId = "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11";
    meta.DatabaseId = "main";
    meta.UserId = user;
    bearer = "Bearer " + *program->Tukan().CreateToken(models::ToJsonValue(meta), std::chrono::hours(1));
  }

  std::string Serve(std::string method, std::string target, std::string body = {}) {
    httpserver::Request req{std::move(method), std::move(target), {{"Authorization", bearer}}, std::move(body), "10.0.0.1"};
    httpserver::Context c(std::move(req), {});
    router.Serve(c);
    return c.AnswerState().body;
  }

  std::unique_ptr<testing::TestDatabase> db;
  std::unique_ptr<testing::FakeProgram> program;
  httpserver::Router router;
  std::string user, shared, bearer;
};

Stand& TheStand() {
  static Stand stand;
  return stand;
}

void BM_ListPresets(benchmark::State& state) {
  auto& s = TheStand();
  bench::TimeRequests(state, [&] { return s.Serve("GET", "/api/v3/registry/7/presets").starts_with(R"({"code":0,"result":[{)"); });
}
BENCHMARK(BM_ListPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_SetDefaultPreset(benchmark::State& state) {
  auto& s = TheStand();
  bench::TimeRequests(state, [&] {
    return s.Serve("POST", "/api/v3/registry/7/presets/" + s.shared + "/set-default", R"({"default":true})")
        .starts_with(R"({"code":0,)");
  });
  state.counters["rows"] = double(std::stoll(s.db->Scalar("select count(*) from hardfilter")));
}
BENCHMARK(BM_SetDefaultPreset)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
