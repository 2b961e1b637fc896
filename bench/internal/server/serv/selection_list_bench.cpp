// A service selection list on loopback, as its routes run it (RunSelectionList): sources of
// 10,000 and 100,000 rows of 5 columns, page 1 of 50, a discovery pass (the column cache cleared
// before every request) and every row as adding all asks them. Besides the time: requests/s,
// the 99th percentile of one request, the statements the database received per request
// (pg_stat_database commits of a pool of its own), and for adding all rows/s.

#include <memory>
#include <stdexcept>

#include "bench/internal/server/doc/selection_bench_kit.h"
#include "internal/server/serv/selection_list.h"

namespace tarvik::serv {
namespace {

constexpr const char* kServ = "64900";
constexpr const char* kOrg = "64900000-0000-4000-8000-0000000000a1";
constexpr const char* kUser = "64900000-0000-4000-8000-0000000000c1";

tarvik::testing::TestDatabase& Db() {
  static std::unique_ptr<tarvik::testing::TestDatabase> db = [] {
    auto d = tarvik::testing::TestDatabase::Create("bench_serv_selection");
    auto cfg = tarvik::testing::ConfigureMainDatabase(*d, 4);
    for (const char* id : {"count0", "count1", "count2", "count3"}) {
      auto count = cfg->Opts().Databases.front();
      count.Id = id;
      cfg->Opts().Databases.push_back(count);
    }
    d->ExecScript(R"(create table bench_serv_sel as select gen_random_uuid() id, i n, 'Позиция ' || i as name,
        case when i % 10 = 0 then 'редкая' else 'обычная' end as kind, i * 1.5 as price, date '2026-01-01' + i % 365 as day,
        'заметка ' || i as note from generate_series(1, 100000) i;
      create table bench_serv_sel10k as select * from bench_serv_sel where n <= 10000;
      update sys_sql set body = 'select config::text from p_serv where id_prmt = :id_prmt' where name = 'doc GetParamCP serv';
      update sys_sql set body = 'select b.cls, b.title, b.org from sel_buttons b where b.id_prmt = :id_prmt and :userid <> '''' and :id_serv <> ''''' where name = 'getlistdoc_create_serv';
      insert into sys_sql (name, body) values
        ('bench serv 10k', 'select b.id, b.name as "Наименование", b.kind as "Вид", b.price as "Цена", b.day as "День",
          b.note as "Заметка" from bench_serv_sel10k b where :id_serv > 0 order by b.n'),
        ('bench serv 100k', 'select b.id, b.name as "Наименование", b.kind as "Вид", b.price as "Цена", b.day as "День",
          b.note as "Заметка" from bench_serv_sel b where :id_serv > 0 order by b.n');
      insert into p_serv (id_prmt, config) values (64910, '{"queryselect":"bench serv 10k"}'),
        (64911, '{"queryselect":"bench serv 100k"}');)");
    return d;
  }();
  return *db;
}

const char* Param(int64_t rows) { return rows == 10000 ? "64910" : "64911"; }
const char* Title(int64_t rows) { return rows == 10000 ? "bench serv 10k" : "bench serv 100k"; }

// One request; its rows (every one with all).
size_t Run(const std::string& db, int64_t rows, bool all) {
  common::SelectionList list;
  list.CurrentPage = 1;
  list.PerPage = 50;
  list.IdOrg = kOrg;
  if (auto st = RunSelectionList(kServ, Param(rows), kOrg, list, kUser, all, db); !st)
    throw std::runtime_error(st.error().Message());
  return list.Rows.size();
}

void ClearCache(int64_t rows) {
  bench::ExecApart(Db().ConnInfo(), std::string("update sys_sql set columns = null where name = '") + Title(rows) + "'");
}

void Measure(benchmark::State& state, bool discovery, bool all) {
  const int64_t rows = state.range(0);
  Db();
  ClearCache(rows);
  Run("main", rows, all);
  bench::MeasureRequests(state, [&] { return Run("main", rows, all); }, all,
                         discovery ? std::function<void()>([&] { ClearCache(rows); }) : std::function<void()>());
}

// Statements the database receives per request, with and without the discovery pass (a
// cleared cache's update is not counted).
void BM_ServStatementsPerRequest(benchmark::State& state) {
  const std::string name = Db().Name();
  constexpr int kCalls = 20;
  struct Kind {
    const char* counter;
    bool discovery, all;
  };
  const Kind kinds[] = {{"page1", false, false}, {"discovery", true, false}, {"add_all", false, true}};
  for (auto _ : state) {
    int pool = 0;
    for (const auto& k : kinds) {
      const std::string db = "count" + std::to_string(pool++);
      Run(db, 10000, k.all);
      const int64_t before = bench::Commits(name);
      for (int i = 0; i < kCalls; ++i) {
        if (k.discovery) ClearCache(10000);
        Run(db, 10000, k.all);
      }
      const int64_t after = bench::Commits(name);
      state.counters[std::string("statements/") + k.counter] =
          double(after - before - (k.discovery ? kCalls : 0)) / kCalls;
    }
  }
}

void BM_ServSelectionPage1(benchmark::State& state) { Measure(state, false, false); }
void BM_ServSelectionDiscovery(benchmark::State& state) { Measure(state, true, false); }
void BM_ServSelectionAddAllRows(benchmark::State& state) { Measure(state, false, true); }

BENCHMARK(BM_ServSelectionPage1)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServSelectionDiscovery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServSelectionAddAllRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: ending the sessions leaves the pools' idle connections closed.
BENCHMARK(BM_ServStatementsPerRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::serv
