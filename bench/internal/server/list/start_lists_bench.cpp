// GET "/list/get-list-doc" with perPage 50 for a user granted 2,000 classes in 20 organisations
// (each class by two of them, one in ten an only-one-object class), with 100,000 documents of
// those classes, through the route table with the real middlewares against the test PostgreSQL:
// requests per second and the 99th percentile of the latency.
#include "bench/internal/server/api/route_stand.h"

namespace {

using namespace tarvik;

constexpr int kClasses = 2000;
constexpr int kOrganisations = 20;
constexpr int kDocuments = 100000;

struct Stand : bench::RouteStand {
  Stand() : RouteStand("start_lists_bench", 32) {
    auto user = db->Scalar("select test_make_employee('Пользователь', 'user', 'x')::text");
    const std::string classes = std::to_string(kClasses);
    const std::string orgs = std::to_string(kOrganisations);
    db->Exec("create table bench_orgs as select n, gen_random_uuid() as id from generate_series(0, $1::int - 1) n", {orgs});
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
             {user, orgs});
    db->Exec("insert into object (id_cls, name, id_grown) select 100001 + g.i % $1::int, 'Документ ' || g.i, o.id"
             " from generate_series(1, $2::int) g(i) join bench_orgs o on o.n = g.i % $3::int",
             {classes, std::to_string(kDocuments), orgs});
    db->Exec("analyze");
    CallAs(user);
  }

  // A page of 50 answered, counting every class.
  bool Page() {
    auto body = Serve("GET", "/api/v2/list/get-list-doc?currentPage=3&perPage=50");
    return body.starts_with(R"({"code":0,)") && body.find(R"("totalRows":)" + std::to_string(kClasses)) != std::string::npos;
  }
};

Stand& TheStand() {
  static Stand stand;
  return stand;
}

void BM_DocumentClassesPageOf50(benchmark::State& state) {
  auto& stand = TheStand();
  bench::TimeRequests(state, [&] { return stand.Page(); });
}
BENCHMARK(BM_DocumentClassesPageOf50)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4)->MinTime(3);

}  // namespace
