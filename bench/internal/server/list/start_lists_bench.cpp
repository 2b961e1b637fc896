// GET "/list/get-list-doc" with perPage 50 for a user granted 2,000 classes in 20 organisations
// (each class by two of them, one in ten an only-one-object class), with 100,000 documents of
// those classes, through the route table with the real middlewares against the test PostgreSQL:
// requests per second and the 99th percentile of the latency.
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

constexpr int kClasses = 2000;
constexpr int kOrganisations = 20;
constexpr int kDocuments = 100000;

struct Stand {
  std::unique_ptr<testing::TestDatabase> db;
  std::unique_ptr<testing::FakeProgram> program;
  httpserver::Router router;
  std::string bearer;

  Stand() {
    db = testing::TestDatabase::Create("start_lists_bench");
    program = std::make_unique<testing::FakeProgram>(testing::ConfigureMainDatabase(*db, 32), true);
    router.Use(middleware::ClientInfo(nullptr));
    auto v2 = router.Group("/api/v2");
    api::v2::RegisterRoutes(*program, v2);
    auto user = db->Scalar("select test_make_employee('Пользователь', 'user', 'x')::text");
    const std::string classes = std::to_string(kClasses);
    db->Exec("create table bench_orgs as select n, gen_random_uuid() as id from generate_series(0, $1::int - 1) n",
             {std::to_string(kOrganisations)});
    db->Exec("insert into object (id_obj, id_cls, name) select id, 1, 'Организация ' || n from bench_orgs");
    db->Exec("create table bench_classes as select n, 100000 + n as id_cls, gen_random_uuid() as obj,"
             " gen_random_uuid() as stage from generate_series(1, $1::int) n",
             {classes});
    db->Exec("insert into object (id_obj, id_cls, name) select obj, 172974, 'Класс ' || n from bench_classes"
             " union all select stage, 2, 'Этап' from bench_classes");
    db->Exec("insert into classification (id_cls, name, struct, id_obj) select id_cls, 'Класс ' || lpad(n::text, 4, '0'),"
             " '{}', obj from bench_classes");
    db->Exec("insert into op_bool (id_obj, id_prmt, vl) select obj, 13037918, true from bench_classes"
             " union all select obj, 20002890, true from bench_classes where n % 10 = 0");
    db->Exec("insert into op_vl (id_obj, id_prmt, vl) select obj, 20005951, 'Категория ' || n % 7 from bench_classes");
    db->Exec("insert into object_relation_count (id_obj_own, id_prmt, id_obj_mem, position)"
             " select obj, 20000002, stage, 1 from bench_classes");
    // Each class granted by organisations n % 20 and (n * 7 + 3) % 20 at its first stage.
    db->Exec("insert into object_relation_count (id_obj_own, id_prmt, id_obj_mem, struct1, struct2)"
             " select $1::uuid, 20000011, o.id,"
             "  jsonb_object_agg(c.obj::text, jsonb_build_object(c.stage::text, '{}'::jsonb)),"
             "  jsonb_object_agg(c.obj::text, jsonb_build_object(c.stage::text, jsonb_build_object('edit_forward', true)))"
             " from bench_orgs o join bench_classes c on o.n in (c.n % $2::int, (c.n * 7 + 3) % $2::int)"
             " group by o.id",
             {user, std::to_string(kOrganisations)});
    db->Exec("insert into object (id_cls, name, id_grown) select 100001 + g.i % $1::int, 'Документ ' || g.i, o.id"
             " from generate_series(1, $2::int) g(i) join bench_orgs o on o.n = g.i % $3::int",
             {classes, std::to_string(kDocuments), std::to_string(kOrganisations)});
    db->Exec("analyze");
    models::AccessTokenMeta m;
    m.FamilyId = "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11";
    m.DatabaseId = "main";
    m.UserId = user;
    bearer = "Bearer " + *program->Tukan().CreateToken(models::ToJsonValue(m), std::chrono::hours(1));
  }

  // The answer's code (0 expected) and its total, which must be every class.
  bool Page() {
    httpserver::Request req{"GET", "/api/v2/list/get-list-doc?currentPage=3&perPage=50", {{"Authorization", bearer}}, "",
                            "10.0.0.1"};
    httpserver::Context c(std::move(req), {});
    router.Serve(c);
    const auto& body = c.AnswerState().body;
    return body.starts_with(R"({"code":0,)") && body.find(R"("totalRows":)" + std::to_string(kClasses)) != std::string::npos;
  }
};

Stand& TheStand() {
  static Stand stand;
  return stand;
}

void BM_DocumentClassesPageOf50(benchmark::State& state) {
  auto& stand = TheStand();
  if (!stand.Page()) {
    state.SkipWithError("the list does not answer");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!stand.Page()) {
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
BENCHMARK(BM_DocumentClassesPageOf50)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4)->MinTime(3);

}  // namespace
