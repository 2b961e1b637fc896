// A document selection list over 10,000 rows of 5 columns on loopback, as the route runs it
// (GetListAll): page 1 of 20, a search that keeps 10 % of the rows, a discovery pass (the column
// cache cleared before every request), and every row as adding all asks them. Besides the
// time: requests/s, the 99th percentile of one request, the statements the database received
// per request (pg_stat_database commits of a pool of its own), and for adding all rows/s. A
// generated list over two root classes of 10,000 objects each (a class union) is measured the
// same way.

#include <memory>
#include <stdexcept>

#include "bench/internal/server/doc/selection_bench_kit.h"
#include "internal/server/doc/selection_lists.h"

namespace tarvik::doc {
namespace {

constexpr const char* kDoc = "5b000000-0000-4000-8000-000000000001";
constexpr int kRows = 10000;

tarvik::testing::TestDatabase& Db() {
  static std::unique_ptr<tarvik::testing::TestDatabase> db = [] {
    auto d = tarvik::testing::TestDatabase::Create("bench_selection");
    auto cfg = tarvik::testing::ConfigureMainDatabase(*d, 4);
    // A pool per counted variant: counting ends the sessions of the database, so each pool is
    // used between two counts only.
    for (const char* id : {"count0", "count1", "count2", "count3", "count4"}) {
      auto count = cfg->Opts().Databases.front();
      count.Id = id;
      cfg->Opts().Databases.push_back(count);
    }
    d->Exec("insert into classification (id_cls, name) values (5600, 'Договор')");
    d->Exec("insert into object (id_obj, id_cls, act, id_grown) values ($1, 5600, 1, gen_random_uuid())", {kDoc});
    d->ExecScript(R"(create table bench_sel as select gen_random_uuid() id, i n, 'Позиция ' || i as name,
        case when i % 10 = 0 then 'редкая' else 'обычная' end as kind, i * 1.5 as price, date '2026-01-01' + i % 365 as day,
        'заметка ' || i as note from generate_series(1, 10000) i;
      update sys_sql set body = 'select b.cls, b.title, b.org from sel_buttons b where b.id_prmt = :id_prmt and :userid <> ''''' where name = 'getlistdoc_create';
      insert into sys_sql (name, body) values ('bench list', 'select b.id, b.name as "Наименование", b.kind as "Вид",
        b.price as "Цена", b.day as "День", b.note as "Заметка" from bench_sel b order by b.n');)");
    d->Exec("insert into parameter (id_prmt, config) values (56900, '{\"queryselect\":\"bench list\"}')");
    d->ExecScript(R"(insert into classification (id_cls, name, system_wide) values (5701, 'Первый', false),
        (5702, 'Второй', true);
      insert into parameter (id_prmt, id_cls, tbl_prmt, attr_prmt, id_dct_type, name, ord, config) values
        (57011, 5701, 'object', 'name', 14976, 'Имя', '1', '{"ref":true}'),
        (57012, 5701, 'object', 'code', 14976, 'Код', '2', '{}'),
        (57013, 5701, 'object', 'day_doc', 16060, 'Дата', '3', '{}'),
        (57021, 5702, 'object', 'code', 14976, 'Код', '1', '{}'),
        (57022, 5702, 'object', 'name', 14976, 'Имя', '2', '{}');
      insert into object (id_cls, act, name, code, day_doc, id_grown, sort)
        select 5700 + c, 1, 'Объект ' || i, 'К-' || i, date '2026-01-01' + i % 365,
               (select id_grown from object where id_obj = '5b000000-0000-4000-8000-000000000001'), i
          from generate_series(1, 10000) i, generate_series(1, 2) c;)");
    return d;
  }();
  return *db;
}

bool union_ = false;

common::ConfigParam Config() {
  common::ConfigParam c;
  if (union_)
    c.IdClsRoot = {5701, 5702};
  else
    c.QuerySelect = "bench list";
  return c;
}

common::SelectionList Request(const std::string& filter) {
  common::SelectionList l;
  l.CurrentPage = 1;
  l.PerPage = 20;
  l.Filter = filter;
  return l;
}

// One request; its rows (every one with all).
size_t Run(const std::string& db, const std::string& filter, bool all) {
  common::SelectionList list = Request(filter);
  const common::SelectionListIds ids{kDoc, 56900, {}, {}, {}};
  if (auto st = GetListAll(Config(), ids, list, "u1", all, db); !st) throw std::runtime_error(st.error().Message());
  return list.Rows.size();
}

void ClearCache() { bench::ExecApart(Db().ConnInfo(), "update sys_sql set columns = null where name = 'bench list'"); }

void Measure(benchmark::State& state, const std::string& filter, bool discovery, bool all) {
  Db();
  ClearCache();
  Run("main", filter, all);
  bench::MeasureRequests(state, [&] { return Run("main", filter, all); }, all,
                         discovery ? std::function<void()>(ClearCache) : std::function<void()>());
}

// Statements the database receives per request of each kind (a cleared cache's update is not
// counted).
void BM_StatementsPerRequest(benchmark::State& state) {
  const std::string name = Db().Name();
  constexpr int kCalls = 20;
  struct Kind {
    const char* counter;
    const char* filter;
    bool discovery, all, generated;
  };
  const Kind kinds[] = {{"page1", "", false, false, false},
                        {"search", "редкая", false, false, false},
                        {"discovery", "", true, false, false},
                        {"add_all", "", false, true, false},
                        {"class_union", "", false, false, true}};
  for (auto _ : state) {
    int pool = 0;
    for (const auto& k : kinds) {
      const std::string db = "count" + std::to_string(pool++);
      union_ = k.generated;
      Run(db, k.filter, k.all);  // the cache as a request finds it
      const int64_t before = bench::Commits(name);
      for (int i = 0; i < kCalls; ++i) {
        if (k.discovery) ClearCache();
        Run(db, k.filter, k.all);
      }
      const int64_t after = bench::Commits(name);
      state.counters[std::string("statements/") + k.counter] =
          double(after - before - (k.discovery ? kCalls : 0)) / kCalls;
    }
    union_ = false;
  }
}

void BM_SelectionPage1(benchmark::State& state) { Measure(state, "", false, false); }
void BM_SelectionSearch10Percent(benchmark::State& state) { Measure(state, "редкая", false, false); }
void BM_SelectionDiscovery(benchmark::State& state) { Measure(state, "", true, false); }
void BM_SelectionAddAllRows(benchmark::State& state) { Measure(state, "", false, true); }
void BM_SelectionClassUnion(benchmark::State& state) {
  union_ = true;
  Measure(state, "", false, false);
  union_ = false;
}

BENCHMARK(BM_SelectionPage1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionSearch10Percent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionAddAllRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionClassUnion)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: ending the sessions leaves the pools' idle connections closed.
BENCHMARK(BM_StatementsPerRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::doc
